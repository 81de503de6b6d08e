// Limits for the service tests' readings, and the verdicts they give: a
// small text file of "NAME MIN MAX" lines (`--limits FILE`), over defaults
// that hold without one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::tool {

struct Limit {
    long long min = 0;
    long long max = 0;

    bool Holds(long long value) const { return value >= min && value <= max; }
};

// The names a limits file may give: each, or NAME.N for one signal
// selector or one edge reading, which then takes precedence.
//   signal   every reading of `test signal` (default 1..254: 0 is a dark
//            receiver, 255 a saturated one)
//   edge     each of `test edge`'s five readings (default 1..254)
//   value0, value1, group_a, group_b: the fields of `test values` (no
//            default: without a limit they get no verdict)
class TestLimits {
public:
    static TestLimits Defaults();
    // The defaults with the file's lines over them. Throws FileError when
    // it cannot be read, UsageError (naming the line) for a bad line.
    static TestLimits Read(const std::string& path);
    static TestLimits Parse(const std::string& text);

    // `name`.`index` if given, else `name`; nothing when neither is.
    std::optional<Limit> Find(const std::string& name, std::optional<int> index = {}) const;

private:
    std::map<std::string, Limit> limits_;
};

// "pass" or "fail".
inline const char* VerdictName(bool pass) { return pass ? "pass" : "fail"; }

} // namespace kelvara::tool
