// kelvara send HEX...: passes an application packet through to the
// controller and prints the packet that answers it.
#include "commands.h"

#include "cli_options.h"
#include "errors.h"
#include "hex.h"
#include "json_output.h"

#include <CLI/CLI.hpp>

#include <array>
#include <iostream>

namespace kelvara::tool {

namespace {

using Packet = std::array<std::uint8_t, KELVARA_REPORT_SIZE>;

// The bytes given, zero-filled to the controller's report length.
Packet RequestPacket(const std::vector<std::string>& words)
{
    // Text that is not hex gives an empty optional and no bytes at all gives an empty vector; both
    // get the same usage message.
    auto bytes = ParseHexBytes(words);
    if (!bytes || bytes->empty()) {
        throw UsageError("send takes the packet as hex bytes, e.g. 'fc a3 01 00 00'");
    }
    // The braces zero the whole array, so the bytes after the copied ones are defined: a 5-byte
    // request is followed by 59 zeros in the 64-byte packet.
    Packet packet{};
    // This has to precede the copy, which has no bound of its own and would run past the end of
    // the array.
    if (bytes->size() > packet.size()) {
        throw UsageError("a packet holds at most " + std::to_string(packet.size()) + " bytes");
    }
    std::copy(bytes->begin(), bytes->end(), packet.begin());
    return packet;
}

int SendPacket(Session& session, Packet request)
{
    session.Start();
    // The device is looked up after Start(), and its record is what addresses the request.
    const _DeviceInfo device = session.Require(session.Options().device);
    Packet reply{};
    // Both buffers are passed at full report length, so the call sends the padding too and not
    // just the bytes typed. A false result means no reply to print, and the command fails instead
    // of showing the zeroed buffer.
    if (!session.Library().SendData(device, request.data(), static_cast<int>(request.size()),
                                    reply.data(), static_cast<int>(reply.size()),
                                    session.Timeout())) {
        throw DeviceError("controller " + std::to_string(device.deviceIndex) +
                          " did not answer the packet");
    }
    if (session.Options().json) {
        Json line = JsonObject("reply");
        line["device"] = device.deviceIndex;
        // The request is echoed as sent, zeros included, which makes it longer than what was
        // typed.
        line["request"] = FormatHex(request);
        line["reply"] = FormatHex(reply);
        PrintJsonLine(line);
    } else {
        std::cout << "reply: " << FormatHex(reply) << '\n';
    }
    return kExitOk;
}

} // namespace

void AddSendCommand(CLI::App& app, Invocation& invocation)
{
    auto* command =
        app.add_subcommand("send", "Pass a packet through to the controller and print its answer");
    auto words = std::make_shared<std::vector<std::string>>();
    command->add_option("HEX", *words, "The packet's bytes in hex, report id 0xfc first")
        ->required();
    command->footer(Examples({{"send fc a3 01 00 00", "ask for the device information"},
                              {"--json send fca30100 | jq -r .reply", "the answer as hex"}}) +
                    "\nThe packet is zero-filled to 64 bytes.\n");
    command->callback([&invocation, words] {
        // Parsing the words here reports bad hex before a session is started. The finished packet
        // is then captured by value, so the action no longer depends on the words.
        Packet request = RequestPacket(*words);
        invocation.action = [request](Session& s) { return SendPacket(s, request); };
    });
}

} // namespace kelvara::tool
