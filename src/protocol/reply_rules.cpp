/*
 * Decides whether a received packet answers a request, using only the command and sub-command of
 * each. ReplyAnswers has LookupReplyKind classify the request, and the kind then selects the test:
 * no reply at all, rows of a table, or the default rule. Classification compares sub-commands for
 * equality, while the table tests compare them as bit masks, except in rows that go by command
 * alone. No state is kept, so a result depends only on the arguments and the constant tables.
 */
#include "protocol/reply_rules.h"

#include "protocol/command_packet.h"

namespace kelvara {

namespace {

// Rows of these kinds are about a command whatever its sub-command.
bool MatchesOnCommandAlone(const ReplyRule& rule)
{
    return rule.kind == ReplyKind::SameCommandReply || rule.kind == ReplyKind::NoReplyAnySub;
}

// The mask is compared as a plain value here. The 0x01 row with 0xFF names only sub-command 0xFF,
// so request 0x01/0x07, which no row names, becomes DefaultReply.
bool Names(const ReplyRule& rule, std::uint8_t command, std::uint8_t subCommand)
{
    return rule.requestCommand == command &&
           (MatchesOnCommandAlone(rule) || rule.requestSubMask == subCommand);
}

bool Covers(const ReplyRule& rule, std::uint8_t command, std::uint8_t subCommand)
{
    // Every bit of the sub-command must lie within the mask, so 0x00 fits any row of its command.
    // For 0xA1/0x03 the rows 0x01 and 0x02 each lack a bit, and row 0x03 is the first to cover it.
    return rule.requestCommand == command &&
           (MatchesOnCommandAlone(rule) || (rule.requestSubMask & subCommand) == subCommand);
}

bool Accepts(const ReplyRule& rule, std::uint8_t replyCommand, std::uint8_t replySubCommand)
{
    return rule.replyCommand == replyCommand &&
           (MatchesOnCommandAlone(rule) ||
            (rule.replySubMask & replySubCommand) == replySubCommand);
}

template <class Table>
const ReplyRule* FirstNaming(const Table& table, std::uint8_t command, std::uint8_t subCommand)
{
    for (const ReplyRule& rule : table)
        if (Names(rule, command, subCommand))
            return &rule;
    return nullptr;
}

bool AnyAlternativeAccepts(std::uint8_t command, std::uint8_t subCommand, std::uint8_t replyCommand,
                           std::uint8_t replySubCommand)
{
    for (const ReplyRule& rule : AlternativeReplyRules)
        if (Covers(rule, command, subCommand) && Accepts(rule, replyCommand, replySubCommand))
            return true;
    return false;
}

} // namespace

ReplyKind LookupReplyKind(std::uint8_t command, std::uint8_t subCommand)
{
    if (const ReplyRule* rule = FirstNaming(ReplyRules, command, subCommand))
        return rule->kind;
    if (const ReplyRule* rule = FirstNaming(AlternativeReplyRules, command, subCommand))
        return rule->kind;
    return ReplyKind::DefaultReply;
}

bool MatchReplyPattern(std::uint8_t requestCommand, std::uint8_t requestSubCommand,
                       std::uint8_t replyCommand, std::uint8_t replySubCommand)
{
    for (const ReplyRule& rule : ReplyRules)
        if (Covers(rule, requestCommand, requestSubCommand))
            return Accepts(rule, replyCommand, replySubCommand);
    return false;
}

bool ReplyAnswers(std::uint8_t requestCommand, std::uint8_t requestSubCommand,
                  std::uint8_t replyCommand, std::uint8_t replySubCommand)
{
    switch (LookupReplyKind(requestCommand, requestSubCommand)) {
    // Settled before any table test, because Accepts does not treat these kinds as unanswerable
    // and would match their rows on reply command 0xFF.
    case ReplyKind::NoReply:
    case ReplyKind::NoReplyAnySub:
        return false;
    case ReplyKind::AlternativeReply:
        return AnyAlternativeAccepts(requestCommand, requestSubCommand, replyCommand,
                                     replySubCommand);
    case ReplyKind::PatternReply:
    case ReplyKind::SameCommandReply:
        return MatchReplyPattern(requestCommand, requestSubCommand, replyCommand, replySubCommand);
    case ReplyKind::DefaultReply:
        break;
    }
    // Request 0xA5/0x02 has no row, so its own reply is 0xA5/0x82.
    const auto ownReplySub = static_cast<std::uint8_t>(requestSubCommand | 0x80);
    if (replyCommand == requestCommand && replySubCommand == ownReplySub)
        return true;
    return replyCommand == kAcknowledgementCommand;
}

} // namespace kelvara
