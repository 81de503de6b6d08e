/*
 * Compares service test readings with their limits and builds the JSON that carries the verdicts.
 * Each comparison goes through Judge, which returns one reading's verdict and can turn the
 * caller's pass flag false but never back to true. JudgeEdge and JudgeTestValue also append each
 * reading with its limit to the caller's list, while JudgeSignal returns only its JSON and overall
 * result.
 */
#include "test_verdicts.h"

#include <cstdint>
#include <iterator>
#include <span>
#include <tuple>

namespace kelvara::tool {

Json LimitJson(const std::optional<Limit>& limit)
{
    return limit ? Json{{"min", limit->min}, {"max", limit->max}} : Json();
}

Json Judge(const std::optional<Limit>& limit, long long reading, bool& pass)
{
    // Without a limit the flag stays as it was, so a test with no limits at all can still pass.
    if (!limit) {
        return Json();
    }
    // The flag gathers the result over many calls, so the caller must start it at true.
    pass = pass && limit->Holds(reading);
    return VerdictName(limit->Holds(reading));
}

Judged JudgeEdge(int device, const _EdgeADCData& edge, const TestLimits& limits,
                 std::vector<Reading>& readings)
{
    const std::span<const std::uint8_t> adc(edge.adc);
    Judged judged{JsonObject("test_edge")};
    Json limitList = Json::array();
    Json verdicts = Json::array();
    for (std::size_t i = 0; i < adc.size(); ++i) {
        // Looked up per reading, since a line for "edge.3" overrides "edge" for the reading at
        // index 3 alone.
        const auto limit = limits.Find("edge", static_cast<int>(i));
        limitList.push_back(LimitJson(limit));
        verdicts.push_back(Judge(limit, adc[i], judged.pass));
        readings.push_back({"edge", static_cast<long long>(i), adc[i], limit});
    }
    Json& json = judged.json;
    json["device"] = device;
    json["values"] = std::vector<std::uint8_t>(adc.begin(), adc.end());
    json["limits"] = limitList;
    json["verdicts"] = verdicts;
    json["verdict"] = VerdictName(judged.pass);
    return judged;
}

// Looks the limits up once, so that judging many records needs no further map searches. These
// names take no index.
ValueChecks::ValueChecks(const TestLimits& limits)
    : value0(limits.Find("value0")), value1(limits.Find("value1")), groupA(limits.Find("group_a")),
      groupB(limits.Find("group_b"))
{
}

Json TestValueJson(const _TestValue& value)
{
    return Json{
        {"test_type", static_cast<int>(value.testType)},
        {"flag", value.flag},
        {"value0", value.value0},
        {"value1", value.value1},
        {"group_a", std::vector<std::int32_t>(std::begin(value.groupA), std::end(value.groupA))},
        {"group_b", std::vector<std::int32_t>(std::begin(value.groupB), std::end(value.groupB))}};
}

bool JudgeTestValue(const _TestValue& value, const ValueChecks& checks, Json& json,
                    std::vector<Reading>& readings)
{
    bool pass = true;
    Json verdicts = Json::object();
    // Records a reading and judges it in one step, so the report and the JSON cannot differ.
    // Judging goes on after a miss, which gives every value with a limit its own verdict.
    auto one = [&](const char* name, long long position, long long reading,
                   const std::optional<Limit>& limit) {
        readings.push_back({name, position, reading, limit});
        return Judge(limit, reading, pass);
    };
    // The two single values have no index of their own, so the record's test type serves as their
    // position in the report.
    const long long type = static_cast<int>(value.testType);
    verdicts["value0"] = one("value0", type, value.value0, checks.value0);
    verdicts["value1"] = one("value1", type, value.value1, checks.value1);
    // The spans refer to the record's own arrays without copying them, and each group's one limit
    // applies to all its elements.
    for (auto [name, group, limit] :
         {std::tuple{"group_a", std::span<const std::int32_t>(value.groupA), checks.groupA},
          std::tuple{"group_b", std::span<const std::int32_t>(value.groupB), checks.groupB}}) {
        Json list = Json::array();
        for (std::size_t i = 0; i < group.size(); ++i) {
            list.push_back(one(name, static_cast<long long>(i), group[i], limit));
        }
        verdicts[name] = list;
    }
    json["verdicts"] = verdicts;
    return pass;
}

Judged JudgeSignal(int device, int selector, unsigned start, std::size_t asked,
                   const SignalRead& signal, const std::optional<Limit>& limit)
{
    Json verdicts = Json::array();
    std::size_t failed = 0;
    for (std::uint8_t reading : signal.data) {
        // Starts afresh for each reading, because a flag that Judge has turned false stays false.
        // With limits 1..254, the readings 10, 0, 20 then count one failure, not two.
        bool holds = true;
        verdicts.push_back(Judge(limit, reading, holds));
        failed += holds ? 0 : 1;
    }
    // A reading that was cut short fails even when every value that came holds its limit.
    Judged judged{JsonObject("test_signal"), signal.complete && failed == 0};
    Json& json = judged.json;
    json["device"] = device;
    json["selector"] = selector;
    json["start"] = start;
    // The number that came, which can be below "asked" when the reading stopped early.
    json["count"] = signal.data.size();
    json["asked"] = asked;
    json["complete"] = signal.complete;
    json["values"] = signal.data;
    // Without a limit the list would hold nothing but nulls, so both keys are left out.
    if (limit) {
        json["limit"] = LimitJson(limit);
        json["verdicts"] = verdicts;
    }
    json["failed"] = failed;
    json["verdict"] = VerdictName(judged.pass);
    return judged;
}

} // namespace kelvara::tool
