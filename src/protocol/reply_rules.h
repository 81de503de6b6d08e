// Which received packets answer an outstanding request. A reply carries no
// sequence number; it refers to its request only by command and sub-command.
#pragma once

#include <array>
#include <cstdint>

namespace kelvara {

enum class ReplyKind : std::uint32_t {
    NoReply = 1,             // nothing answers it
    DefaultReply = 2,        // own command with sub | 0x80, or any 0xFE packet
    AlternativeReply = 4,    // any AlternativeReplyRules row accepts the reply
    PatternReply = 8,        // the first ReplyRules row covering the request
    SameCommandReply = 0x10, // any packet with the same command
    NoReplyAnySub = 0x11,    // nothing answers it, whatever its sub-command
};

struct ReplyRule {
    std::uint8_t requestCommand;
    std::uint8_t requestSubMask;
    std::uint8_t replyCommand;
    std::uint8_t replySubMask;
    ReplyKind kind;
};

// The order of the rows decides which row covers a request first; most rows
// concern commands an application sends on its own.
inline constexpr std::array<ReplyRule, 29> ReplyRules = {{
    {0x06, 0xFF, 0xFF, 0xFF, ReplyKind::NoReplyAnySub},
    {0xAE, 0xFF, 0xFF, 0xFF, ReplyKind::NoReplyAnySub},
    {0x02, 0xFF, 0x02, 0xFF, ReplyKind::SameCommandReply},
    {0x03, 0xFF, 0x03, 0xFF, ReplyKind::SameCommandReply},
    {0x04, 0xFF, 0x04, 0xFF, ReplyKind::SameCommandReply},
    {0x05, 0xFF, 0x05, 0xFF, ReplyKind::SameCommandReply},
    {0x07, 0xFF, 0x07, 0xFF, ReplyKind::SameCommandReply},
    {0x10, 0xFF, 0x10, 0xFF, ReplyKind::SameCommandReply},
    {0x08, 0xFF, 0x08, 0xFF, ReplyKind::SameCommandReply},
    {0x01, 0xFF, 0xFF, 0xFF, ReplyKind::NoReply},
    {0x01, 0x06, 0xFF, 0xFF, ReplyKind::NoReply},
    {0xA6, 0x01, 0xFF, 0xFF, ReplyKind::NoReply},
    {0xAA, 0x02, 0xFF, 0xFF, ReplyKind::NoReply},
    {0xB0, 0x01, 0xFF, 0xFF, ReplyKind::NoReply},
    {0xB0, 0x02, 0xFF, 0xFF, ReplyKind::NoReply},
    {0xAF, 0x01, 0xFF, 0xFF, ReplyKind::NoReply},
    {0x01, 0x00, 0x01, 0x01, ReplyKind::PatternReply},
    {0x01, 0x01, 0x01, 0x02, ReplyKind::PatternReply},
    {0x01, 0x02, 0x01, 0x03, ReplyKind::PatternReply},
    {0x01, 0x03, 0x01, 0x04, ReplyKind::PatternReply},
    {0x01, 0x04, 0x01, 0x05, ReplyKind::PatternReply},
    {0x01, 0x05, 0x01, 0xFF, ReplyKind::PatternReply},
    {0x01, 0x10, 0x01, 0x10, ReplyKind::PatternReply},
    {0x01, 0x0E, 0x01, 0x0F, ReplyKind::PatternReply},
    {0xA1, 0x01, 0xA1, 0x81, ReplyKind::PatternReply},
    {0xA1, 0x02, 0xA1, 0x82, ReplyKind::PatternReply},
    {0xA1, 0x03, 0xA1, 0x83, ReplyKind::PatternReply},
    {0xA1, 0x04, 0xA1, 0x84, ReplyKind::PatternReply},
    {0x30, 0x14, 0x30, 0x15, ReplyKind::PatternReply},
}};

// The signal-data chunk request: answered by its chunk or by a 0xFE status.
inline constexpr std::array<ReplyRule, 2> AlternativeReplyRules = {{
    {0xA5, 0x01, 0xA5, 0x81, ReplyKind::AlternativeReply},
    {0xA5, 0x01, 0xFE, 0x82, ReplyKind::AlternativeReply},
}};

ReplyKind LookupReplyKind(std::uint8_t command, std::uint8_t subCommand);

// Whether a packet with header (replyCommand, replySubCommand) answers a
// request with header (requestCommand, requestSubCommand).
bool ReplyAnswers(std::uint8_t requestCommand, std::uint8_t requestSubCommand,
                  std::uint8_t replyCommand, std::uint8_t replySubCommand);

// The first ReplyRules row covering the request decides; false when none does.
bool MatchReplyPattern(std::uint8_t requestCommand, std::uint8_t requestSubCommand,
                       std::uint8_t replyCommand, std::uint8_t replySubCommand);

} // namespace kelvara
