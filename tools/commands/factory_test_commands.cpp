// kelvara test total|edge|values|agc|ton: the factory and service tests.
#include "factory_test_commands.h"

#include "cli_options.h"
#include "device_text.h"
#include "errors.h"
#include "json_output.h"
#include "settings.h"
#include "test_report.h"
#include "test_verdicts.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <span>

namespace kelvara::tool {

namespace {

// Used at the start of the failure messages, so that they tell which controller was meant when
// several are connected.
std::string NameOf(const _DeviceInfo& device)
{
    return "controller " + std::to_string(device.deviceIndex);
}

// to_string widens small integers, so bytes come out as numbers and not as characters: the bytes 1
// and 254 give "1 254". An empty span gives an empty string.
template <class Number> std::string Joined(std::span<const Number> numbers)
{
    std::string text;
    for (Number number : numbers) {
        text += (text.empty() ? "" : " ") + std::to_string(number);
    }
    return text;
}

int ShowTestTotal(Session& session)
{
    // The tests here start the session before they look up a controller. In a batch, each such
    // line calls Start again on the same session.
    session.Start();
    const _DeviceInfo device = session.Require(session.Options().device);
    _TestDataParam param{};
    if (!session.Tests().GetTestTotal(device, &param, session.Timeout())) {
        throw DeviceError(NameOf(device) + " did not send its test parameters");
    }
    // valueCount comes with the reply, while the array has a fixed capacity; without the smaller
    // of the two the span could run past its end. The count that is printed stays the reported
    // one, so value_count can be larger than the length of "values".
    const std::size_t count = std::min<std::size_t>(param.valueCount, KELVARA_TEST_VALUE_CAPACITY);
    std::span<const std::uint32_t> values(param.values, count);
    if (session.Options().json) {
        Json line = JsonObject("test_total");
        line["device"] = device.deviceIndex;
        line["value_count"] = param.valueCount;
        line["reply_data_length"] = param.replyDataLength;
        line["values"] = std::vector<std::uint32_t>(values.begin(), values.end());
        PrintJsonLine(line);
        return kExitOk;
    }
    std::cout << "test parameters (" << param.valueCount << "): " << Joined(values) << '\n';
    // The totals are the third and fourth values, so a shorter list is still shown, but without
    // this line.
    if (count >= 4) {
        std::cout << "LED totals: " << values[2] << " x " << values[3] << '\n';
    }
    return kExitOk;
}

// Both ends belong to the text as they are: a limit of 1 to 254 reads "1..254".
std::string RangeText(const Limit& limit)
{
    return std::to_string(limit.min) + ".." + std::to_string(limit.max);
}

// Reads the edge values once, has JudgeEdge compare them with the limits, and uses that one result
// for the reports, the output and the exit status, so the three agree.
int ShowEdgeReadings(Session& session, const VerdictArguments& verdictArgs)
{
    session.Start();
    const _DeviceInfo device = session.Require(session.Options().device);
    _EdgeADCData edge{};
    if (!session.Tests().GetEdgeADC(device, &edge, session.Timeout())) {
        throw DeviceError(NameOf(device) + " did not send its edge readings");
    }
    TestReport report{"edge", device.deviceIndex, "", {}, {}};
    // JudgeEdge also fills report.readings, which the reports and the text output below go
    // through, so it has to come before both.
    const Judged judged = JudgeEdge(device.deviceIndex, edge, verdictArgs.limits, report.readings);
    report.json = judged.json;
    const bool pass = judged.pass;
    // Written before anything is printed, and for a failed verdict as well as a passed one.
    WriteReports(verdictArgs.reports, report);
    if (session.Options().json) {
        PrintJsonLine(report.json);
    } else {
        std::cout << "edge readings: " << Joined(std::span<const std::uint8_t>(edge.adc)) << '\n';
        for (const Reading& reading : report.readings) {
            // A reading may have no limit; it is then listed as "no limit", and its limit must not
            // be dereferenced.
            std::cout << "  edge " << reading.position << ": " << reading.value << "  "
                      << (reading.limit
                              ? std::string(VerdictName(reading.limit->Holds(reading.value))) +
                                    " (" + RangeText(*reading.limit) + ")"
                              : std::string("no limit"))
                      << '\n';
        }
        std::cout << VerdictLine(pass, pass ? "every edge reading within its limits"
                                            : "an edge reading outside its limits")
                  << '\n';
    }
    // A value outside its limits is a result, not an error: it is returned after the output is
    // complete, while a missing reply is thrown. A batch counts both as a failed line.
    return pass ? kExitOk : kExitDeviceFailed;
}

// A null `verdict` leaves that column out, which is how ShowTestValues prints values when no
// limits apply to them.
void PrintTestValue(const _TestValue& value, const char* verdict)
{
    std::cout << "type " << static_cast<int>(value.testType) << " flag "
              << (value.flag ? "on " : "off") << "  value0 " << value.value0 << "  value1 "
              << value.value1 << "  groupA " << Joined(std::span<const std::int32_t>(value.groupA))
              << "  groupB " << Joined(std::span<const std::int32_t>(value.groupB))
              << (verdict != nullptr ? std::string("  ") + verdict : std::string()) << '\n';
}

// type: 0..2 for one test type, or -1 for all three.
int ShowTestValues(Session& session, int type, const VerdictArguments& verdictArgs)
{
    session.Start();
    const _DeviceInfo device = session.Require(session.Options().device);
    std::vector<_TestValue> values;
    // Asking for all types takes a single request for the lot. Both branches end in the same flat
    // list, so the judging and printing below need not know which one ran.
    if (type < 0) {
        _TotalTestValue total{};
        if (!session.Tests().GetTotalTestValue(device, &total, session.Timeout())) {
            throw DeviceError(NameOf(device) + " did not send its test values");
        }
        // The order is type 0 first and second, then type 1, then type 2: six values, against two
        // when one type is chosen.
        for (const _AllTestValue* all : {&total.type0, &total.type1, &total.type2}) {
            values.push_back(all->first);
            values.push_back(all->second);
        }
    } else {
        _AllTestValue all{};
        if (!session.Tests().GetAllTestValue(device, &all, static_cast<TEST_TYPE>(type),
                                             session.Timeout())) {
            throw DeviceError(NameOf(device) + " did not send its test values");
        }
        values = {all.first, all.second};
    }
    // Built once from the limits. Any() then decides in several places below whether verdicts
    // appear at all.
    const ValueChecks checks(verdictArgs.limits);
    TestReport report{"values", device.deviceIndex, "", {}, JsonObject("test_values")};
    bool pass = true;
    Json list = Json::array();
    // Kept in step with `values`: entry i is the outcome for values[i], and the text output pairs
    // them by index.
    std::vector<bool> passes;
    for (const _TestValue& value : values) {
        Json json = TestValueJson(value);
        // Takes `json` and report.readings by reference and adds to them, so the JSON object must
        // exist before the call and be stored after it.
        passes.push_back(JudgeTestValue(value, checks, json, report.readings));
        // The judging is done before this line, so a value after a failed one is still judged and
        // listed; joining the call into the && would skip it.
        pass = pass && passes.back();
        // Without limits there is nothing to judge, so the key is removed and the output does not
        // hint at a check that did not happen.
        if (!checks.Any()) {
            json.erase("verdicts");
        }
        list.push_back(json);
    }
    // A reference, not a copy: what is added through `line` is what WriteReports gets, so the
    // fields must be in place before that call.
    Json& line = report.json;
    line["device"] = device.deviceIndex;
    line["values"] = list;
    // The overall verdict appears under the same condition as the separate ones, so a reader of
    // the JSON can take its absence to mean that no limits applied.
    if (checks.Any()) {
        line["verdict"] = VerdictName(pass);
    }
    WriteReports(verdictArgs.reports, report);
    if (session.Options().json) {
        PrintJsonLine(line);
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) {
            PrintTestValue(values[i], checks.Any() ? VerdictName(passes[i]) : nullptr);
        }
        if (checks.Any()) {
            std::cout << VerdictLine(pass, pass ? "every limited value within its limits"
                                                : "a value outside its limits")
                      << '\n';
        }
    }
    return pass ? kExitOk : kExitDeviceFailed;
}

// Filled by the options of AddGainTest and read by SetGain once the command runs.
struct GainArguments {
    // Held wider than the byte that is sent, so that it is parsed and printed as a number, not as
    // a character.
    unsigned byteValue = 0;
    unsigned wordValue = 0;
    bool firstFlag = false;
    bool secondFlag = false;
    int type = 0;
};

// Sends the gain values and then repeats them in the output. They are the values asked for and
// acknowledged, not values read back from the controller.
int SetGain(Session& session, const GainArguments& gain)
{
    session.Start();
    const _DeviceInfo device = session.Require(session.Options().device);
    // The casts lose nothing because the options are limited to 0..255 and 0..65535 at the parse.
    // A caller that skipped those checks would send 256 as byte 0.
    if (!session.Tests().SetAGCValue(
            device, static_cast<unsigned char>(gain.byteValue), gain.firstFlag, gain.secondFlag,
            static_cast<TEST_TYPE>(gain.type), static_cast<unsigned short>(gain.wordValue),
            session.Timeout())) {
        throw DeviceError(NameOf(device) + " did not acknowledge the gain setting");
    }
    if (session.Options().json) {
        Json line = JsonObject("test_agc");
        line["device"] = device.deviceIndex;
        line["byte"] = gain.byteValue;
        line["word"] = gain.wordValue;
        line["first"] = gain.firstFlag;
        line["second"] = gain.secondFlag;
        line["test_type"] = gain.type;
        PrintJsonLine(line);
    } else {
        std::cout << "gain set: byte " << gain.byteValue << " word " << gain.wordValue << " first "
                  << (gain.firstFlag ? "on" : "off") << " second "
                  << (gain.secondFlag ? "on" : "off") << " type " << gain.type << '\n';
    }
    return kExitOk;
}

// value: nothing to read the TON switch, 1 or 0 to set it.
int TonSwitch(Session& session, std::optional<int> value)
{
    session.Start();
    const _DeviceInfo device = session.Require(session.Options().device);
    KelvaraTest& tests = session.Tests();
    bool on = false;
    if (value) {
        if (!tests.SetTonEnable(device, *value != 0, session.Timeout())) {
            throw DeviceError(NameOf(device) + " did not acknowledge the TON switch");
        }
        // Once the setting is acknowledged, the state shown is the one requested; there is no
        // second query.
        on = *value != 0;
    } else {
        // The returned bool cannot tell "off" from "no reply", so a false leads to the check
        // below. A true needs none.
        on = tests.GetTonEnable(device, session.Timeout());
        // The TON query (A8/09): off is an answer too.
        if (!on && !QueryAnswered(session, device, 0xA8, 0x09)) {
            throw DeviceError(NameOf(device) + " did not answer");
        }
    }
    if (session.Options().json) {
        Json line = JsonObject("test_ton");
        line["device"] = device.deviceIndex;
        line["ton"] = on;
        PrintJsonLine(line);
    } else {
        std::cout << "ton: " << (on ? "on" : "off") << '\n';
    }
    return kExitOk;
}

// Turns the word into the three cases TonSwitch knows: nothing to show the switch, 1 for on and 0
// for off. Any other word is bad usage, so a typing mistake cannot be taken as a request to show
// it.
std::optional<int> ParseOnOffWord(const std::string& text)
{
    // The word is empty when STATE was left out.
    if (text.empty()) {
        return std::nullopt;
    }
    auto value = ParseOnOff(text);
    // Tests whether a value is there, not what it is: "off" gives 0 and must get through.
    if (!value) {
        throw UsageError("'" + Echoed(text) + "' is neither on nor off");
    }
    return value;
}

void AddGainTest(CLI::App& test, Invocation& invocation)
{
    auto* agc = test.add_subcommand("agc", "Set the gain (AGC) values");
    // The options point into this object and the action uses it after this function has returned,
    // so it is shared and not a local variable.
    auto gain = std::make_shared<GainArguments>();
    agc->add_option("--byte", gain->byteValue, "The gain byte, 0..255")
        ->required()
        ->check(CLI::Range(0u, 255u));
    agc->add_option("--word", gain->wordValue, "The gain word, 0..65535")
        ->required()
        ->check(CLI::Range(0u, 65535u));
    agc->add_flag("--first", gain->firstFlag, "Set the first flag");
    agc->add_flag("--second", gain->secondFlag, "Set the second flag");
    // May be left out, which keeps the 0 from GainArguments. The range also makes the cast to
    // TEST_TYPE in SetGain fit the three types.
    agc->add_option("--type", gain->type, "Test type 0, 1 or 2")->check(CLI::Range(0, 2));
    agc->footer(Examples({{"test agc --byte 64 --word 511", "type 0, no flags"},
                          {"test agc --byte 64 --word 511 --first --type 2", "with a flag"}}));
    agc->callback([&invocation, gain] {
        invocation.action = [gain](Session& s) { return SetGain(s, *gain); };
    });
}

} // namespace

// Stores just the names of the files; PrepareVerdicts reads and checks them after the parse.
// `args` is bound by reference and must outlive the app's parse.
void AddVerdictOptions(CLI::App& command, VerdictArguments& args)
{
    command
        .add_option("--limits", args.limitsFile,
                    "Limits file: NAME MIN MAX lines (see kelvara(1); defaults without it)")
        ->option_text("FILE");
    command
        .add_option("--report", args.reports,
                    "Also write a report: FILE.csv or FILE.json (signal: also FILE.svg, a plot)")
        ->option_text("FILE");
}

// Called from the command's callback, so an unreadable limits file or an unsuitable report name
// comes to light before the test is run on a controller. In a batch that is before the first line
// runs.
void PrepareVerdicts(VerdictArguments& args, bool signal)
{
    // Without a file, args.limits keeps the value it was created with.
    if (!args.limitsFile.empty()) {
        args.limits = TestLimits::Read(args.limitsFile);
    }
    // Looks at the names alone; the reports are written later, once there is a result. `signal` is
    // passed on because the plot as FILE.svg is offered for that test only.
    for (const std::string& report : args.reports) {
        CheckReportName(report, signal);
    }
}

// The failing word is in capitals so that it stands out: "verdict: FAIL: an edge reading outside
// its limits".
std::string VerdictLine(bool pass, const std::string& detail)
{
    return std::string("verdict: ") + (pass ? "pass: " : "FAIL: ") + detail;
}

void AddTestCommands(CLI::App& app, Invocation& invocation)
{
    auto* test = app.add_subcommand("test", "Factory and service tests");
    // Exactly one test must be named, so a bare "test" is bad usage and does not run as an empty
    // success.
    test->require_subcommand(1);
    test->footer(Examples({{"test total", "the test parameters, with the LED totals"},
                           {"test edge", "the five edge readings"},
                           {"test signal --out x.csv", "the X signal as CSV"},
                           {"test ton on", "switch TON on"}}));

    test->add_subcommand("total", "Show the test parameter list (with the LED totals)")
        ->footer(Examples({{"test total", "the list, and the LED totals"},
                           {"--json test total | jq .values", "as JSON"}}))
        ->callback([&invocation] { invocation.action = ShowTestTotal; });
    auto* edge = test->add_subcommand("edge", "Show the five edge readings, each with a verdict");
    auto edgeVerdicts = std::make_shared<VerdictArguments>();
    AddVerdictOptions(*edge, *edgeVerdicts);
    edge->footer(
        Examples({{"test edge", "the readings and their verdicts"},
                  {"test edge --limits l.txt --report edge.csv", "own limits, a report"}}) +
        "\nEach reading is checked against \"edge.N\" or \"edge\" (default 1..254); "
        "fail exits 1.\n");
    edge->callback([&invocation, edgeVerdicts] {
        // Runs while the line is parsed, whereas the action set below runs later with the limits
        // already loaded.
        PrepareVerdicts(*edgeVerdicts, false);
        invocation.action = [edgeVerdicts](Session& s) {
            return ShowEdgeReadings(s, *edgeVerdicts);
        };
    });

    auto* values = test->add_subcommand("values", "Show the test values, by test type and flag");
    // -1 means all types. It lies outside the range the option accepts, so it cannot be typed and
    // is there only when --type is absent.
    auto type = std::make_shared<int>(-1);
    values->add_option("--type", *type, "One test type: 0, 1 or 2 (default: all)")
        ->check(CLI::Range(0, 2));
    // Separate from the edge test's object, so the options of one test cannot alter the other's
    // limits or reports.
    auto valueVerdicts = std::make_shared<VerdictArguments>();
    AddVerdictOptions(*values, *valueVerdicts);
    values->footer(Examples({{"test values", "all three types"},
                             {"test values --type 1 --limits l.txt", "with verdicts"}}) +
                   "\nWith limits for value0, value1, group_a or group_b, each such value gets a "
                   "verdict;\nfail exits 1. There are no default limits for them.\n");
    values->callback([&invocation, type, valueVerdicts] {
        PrepareVerdicts(*valueVerdicts, false);
        invocation.action = [type, valueVerdicts](Session& s) {
            return ShowTestValues(s, *type, *valueVerdicts);
        };
    });

    AddSignalCommand(*test, invocation);
    AddGainTest(*test, invocation);

    auto* ton = test->add_subcommand("ton", "Show the TON switch, or set it on or off");
    auto word = std::make_shared<std::string>();
    ton->add_option("STATE", *word, "on or off (default: show it)");
    ton->footer(Examples({{"test ton", "show it"}, {"test ton on", "switch it on"}}));
    ton->callback([&invocation, word] {
        // The word is parsed here in the callback, not inside the action, so "test ton maybe" is
        // refused before the library starts. The action carries just the finished value.
        invocation.action = [value = ParseOnOffWord(*word)](Session& s) {
            return TonSwitch(s, value);
        };
    });
}

} // namespace kelvara::tool
