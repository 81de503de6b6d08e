// kelvara userkey get|set|save|reload, kelvara restart, kelvara signal-init.
#include "commands.h"

#include "cli_options.h"
#include "errors.h"
#include "hex.h"
#include "json_output.h"
#include "settings.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <iostream>

namespace kelvara::tool {

namespace {

// Sends single maintenance commands to one controller and reads or writes its user key. Each
// callback leaves an action that starts the session, requires the controller chosen by the
// session's options, makes its library call with the session's timeout and prints text or JSON.
// Commands without data share RunAcknowledged and differ only in the small function they pass to
// it. The key has two places: set, get and reload work on the copy in working memory, and only
// save carries that copy into storage.
constexpr std::size_t kLongestUserKey = 56;

std::string NameOf(const _DeviceInfo& device)
{
    return "controller " + std::to_string(device.deviceIndex);
}

// Runs one command that the controller acknowledges, and says that it did.
int RunAcknowledged(Session& session, const std::string& what,
                    bool (*command)(Session&, const _DeviceInfo&))
{
    session.Start();
    const _DeviceInfo device = session.Require(session.Options().device);
    // The command is a plain function pointer, so it gets all it needs from these two arguments.
    // False is taken as a missing acknowledgement.
    if (!command(session, device)) {
        throw DeviceError(NameOf(device) + " did not acknowledge " + what);
    }
    if (session.Options().json) {
        Json line = JsonObject("acknowledged");
        line["device"] = device.deviceIndex;
        // The same words serve as the text output, the error message and this JSON field, so
        // rewording them changes what scripts see.
        line["command"] = what;
        PrintJsonLine(line);
    } else {
        std::cout << what << ": done\n";
    }
    return kExitOk;
}

// Reads the key from working memory. A length of zero or less is ambiguous by itself, so
// QueryAnswered then decides between an empty key and a controller that said nothing.
int ShowUserKey(Session& session)
{
    session.Start();
    const _DeviceInfo device = session.Require(session.Options().device);
    std::array<unsigned char, KELVARA_REPORT_SIZE> key{};
    int length = session.Library().GetUserKey(device, key.data(), static_cast<int>(key.size()),
                                              session.Timeout());
    // The user key query (A9/04): an empty key is an answer too.
    if (length <= 0 && !QueryAnswered(session, device, 0xA9, 0x04)) {
        throw DeviceError(NameOf(device) + " did not answer");
    }
    // The length is raised to at least 0 before the cast: -1 would otherwise become a huge
    // unsigned size and the span would run far past the buffer. The span only views the array and
    // must not outlive it.
    std::span<const std::uint8_t> bytes(key.data(), static_cast<std::size_t>(std::max(length, 0)));
    if (session.Options().json) {
        Json line = JsonObject("user_key");
        line["device"] = device.deviceIndex;
        line["user_key"] = FormatHex(bytes);
        PrintJsonLine(line);
    } else {
        std::cout << "user key: " << FormatHex(bytes) << '\n';
    }
    return kExitOk;
}

// Runs while the command line is parsed, so a malformed or overlong key is refused before a
// session exists. Both `01 02 03` and `010203` give the same three bytes.
std::vector<std::uint8_t> ParseUserKey(const std::vector<std::string>& words)
{
    auto key = ParseHexBytes(words);
    if (!key) {
        throw UsageError("the user key is given as hex bytes, e.g. '01 02 03'");
    }
    // The limit itself is allowed: 56 bytes pass, 57 are refused.
    if (key->size() > kLongestUserKey) {
        throw UsageError("a user key holds at most " + std::to_string(kLongestUserKey) + " bytes");
    }
    return *key;
}

// Takes the key by value, so the pointer given to the library refers to this call's own writable
// copy. The key must already have passed ParseUserKey, as the length is not checked again here.
int StoreUserKey(Session& session, std::vector<std::uint8_t> key)
{
    session.Start();
    const _DeviceInfo device = session.Require(session.Options().device);
    if (!session.Library().SetUserKeyInMemory(device, key.data(), static_cast<int>(key.size()),
                                              session.Timeout())) {
        throw DeviceError(NameOf(device) + " did not acknowledge the user key");
    }
    if (session.Options().json) {
        Json line = JsonObject("user_key");
        line["device"] = device.deviceIndex;
        // This is the key that was sent and acknowledged; it is not read back from the controller.
        line["user_key"] = FormatHex(key);
        PrintJsonLine(line);
    } else {
        std::cout << "user key set in working memory: " << FormatHex(key) << '\n';
    }
    return kExitOk;
}

void AddUserKeyCommands(CLI::App& app, Invocation& invocation)
{
    auto* userkey = app.add_subcommand("userkey", "The user key kept in the controller");
    // Exactly one subcommand is needed, so `kelvara userkey` alone is a parse error.
    userkey->require_subcommand(1);
    userkey->footer(Examples({{"userkey get", "the key in working memory"},
                              {"userkey set 01 02 03", "write one"},
                              {"userkey save", "keep it in the controller's storage"}}));

    // ShowUserKey already has the form of an action, so it is stored without a lambda around it.
    userkey->add_subcommand("get", "Show the user key in working memory")
        ->footer(Examples({{"userkey get", "in hex"}, {"--json userkey get", "as JSON"}}))
        ->callback([&invocation] { invocation.action = ShowUserKey; });

    auto* set = userkey->add_subcommand("set", "Write a user key into working memory");
    auto words = std::make_shared<std::vector<std::string>>();
    // The 56 in this help text is written out and does not follow kLongestUserKey; change them
    // together.
    set->add_option("HEX", *words, "Up to 56 bytes in hex")->required();
    set->footer(Examples({{"userkey set 01 02 03", "three bytes"},
                          {"userkey set 010203 && kelvara userkey save", "and keep them"}}));
    set->callback([&invocation, words] {
        // The key is parsed as it is captured, that is, inside the callback. The action then owns
        // the bytes and no longer needs the words.
        invocation.action = [key = ParseUserKey(*words)](Session& s) {
            return StoreUserKey(s, key);
        };
    });

    userkey->add_subcommand("save", "Save the working user key to the controller's storage")
        ->footer(Examples(
            {{"userkey save", "the first controller's"}, {"-d 1 userkey save", "controller 1's"}}))
        ->callback([&invocation] {
            // The inner lambda must stay without captures, or it could not be turned into the
            // function pointer RunAcknowledged takes. Its own s is the session handed to it there
            // and hides the outer one.
            invocation.action = [](Session& s) {
                return RunAcknowledged(s, "userkey save", [](Session& s, const _DeviceInfo& d) {
                    return s.Library().SaveMemoryUserKeyToStorage(d, s.Timeout());
                });
            };
        });
    userkey->add_subcommand("reload", "Reload the working user key from storage")
        ->footer(Examples({{"userkey reload", "undo a set that was not saved"}}))
        ->callback([&invocation] {
            // The stored key replaces the working one, so a key that was set but not saved is
            // lost.
            invocation.action = [](Session& s) {
                return RunAcknowledged(s, "userkey reload", [](Session& s, const _DeviceInfo& d) {
                    return s.Library().ReloadMemoryUserKeyFromStorage(d, s.Timeout());
                });
            };
        });
}

} // namespace

// The userkey commands sit one level down under their own subcommand, while restart and
// signal-init hang directly on the app.
void AddMaintenanceCommands(CLI::App& app, Invocation& invocation)
{
    AddUserKeyCommands(app, invocation);
    app.add_subcommand("restart", "Restart the controller")
        ->footer(Examples({{"restart", "the first controller"}, {"-d 1 restart", "controller 1"}}))
        ->callback([&invocation] {
            invocation.action = [](Session& s) {
                // "done" means that DeviceRestart returned true; RunAcknowledged makes no further
                // check that the controller is back.
                return RunAcknowledged(s, "restart", [](Session& s, const _DeviceInfo& d) {
                    return s.Library().DeviceRestart(d, s.Timeout());
                });
            };
        });
    app.add_subcommand("signal-init", "Re-initialise the controller's signal")
        ->footer(Examples({{"signal-init", "the first controller"},
                           {"-d serial:KV-1000 signal-init", "one by its serial number"}}))
        ->callback([&invocation] {
            invocation.action = [](Session& s) {
                return RunAcknowledged(s, "signal-init", [](Session& s, const _DeviceInfo& d) {
                    return s.Library().SetSignalInit(d, s.Timeout());
                });
            };
        });
}

} // namespace kelvara::tool
