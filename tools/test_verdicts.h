// The service tests' readings judged by their limits, as JSON: what
// `kelvara test edge|values|signal` print and the view's page receives.
#pragma once

#include "json_output.h"
#include "signal_reader.h"
#include "test_limits.h"

#include <kelvara/kelvara.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvara::tool {

// One reading with the limit that judges it, for a report.
struct Reading {
    std::string name;   // "signal", "edge", "value0", ...
    long long position; // the signal position, the reading's or group's index
    long long value;
    std::optional<Limit> limit;
};

// A test's JSON object with its verdict overall.
struct Judged {
    Json json;
    bool pass = true;
};

// {"min": MIN, "max": MAX}, or null without a limit.
Json LimitJson(const std::optional<Limit>& limit);

// "pass", "fail", or null without a limit; `pass` turns false on a fail.
Json Judge(const std::optional<Limit>& limit, long long reading, bool& pass);

// The "test_edge" object: the five readings, each one's limit and verdict.
// Each reading is added to `readings`.
Judged JudgeEdge(int device, const _EdgeADCData& edge, const TestLimits& limits,
                 std::vector<Reading>& readings);

// The limits of `test values`' fields; a field without one gets no verdict.
struct ValueChecks {
    std::optional<Limit> value0, value1, groupA, groupB;

    explicit ValueChecks(const TestLimits& limits);
    bool Any() const { return value0 || value1 || groupA || groupB; }
};

// One test value record, without verdicts.
Json TestValueJson(const _TestValue& value);

// Adds the verdicts of one record to its JSON ("verdicts") and its readings
// to `readings`; false when a value is outside its limit.
bool JudgeTestValue(const _TestValue& value, const ValueChecks& checks, Json& json,
                    std::vector<Reading>& readings);

// The "test_signal" object of `signal`, read from `start` with `asked`
// readings asked for: it passes when the reading is complete and every
// reading holds the limit.
Judged JudgeSignal(int device, int selector, unsigned start, std::size_t asked,
                   const SignalRead& signal, const std::optional<Limit>& limit);

} // namespace kelvara::tool
