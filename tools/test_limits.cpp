/*
 * Parses limits into a map from name to bounds and looks them up there. Read loads a file up to a
 * size cap and hands its text to Parse, which starts from Defaults and lets each line replace the
 * entry of its name, so the last line for a name wins. Fail throws at the first bad line, so no
 * partly read set of limits reaches the caller. Find tries the indexed name before the plain one.
 */
#include "test_limits.h"

#include "device_text.h"
#include "errors.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace kelvara::tool {

namespace {

constexpr std::size_t kLongestLimitsFile = 64 * 1024;
constexpr std::size_t kMostLimits = 1000;
constexpr long long kLargestBound = 1LL << 40;
constexpr int kMostIndex = 0xFFFF;

const char* const kNames[] = {"signal", "edge", "value0", "value1", "group_a", "group_b"};

[[noreturn]] void Fail(std::size_t line, const std::string& what)
{
    throw UsageError("limits, line " + std::to_string(line) + ": " + what);
}

std::optional<long long> Bound(const std::string& word)
{
    long long value = 0;
    const char* end = word.data() + word.size();
    auto [stop, error] = std::from_chars(word.data(), end, value);
    // The whole word must be the number: "12x" stops early, an empty word or a leading plus is an
    // error, and so is a value too large for long long.
    if (error != std::errc() || stop != end || value < -kLargestBound || value > kLargestBound) {
        return std::nullopt;
    }
    return value;
}

// "signal" or "signal.3": known names only, with an index in range.
bool KnownName(const std::string& name)
{
    const std::string base = name.substr(0, name.find('.'));
    if (std::find(std::begin(kNames), std::end(kNames), base) == std::end(kNames)) {
        return false;
    }
    // Without a dot, substr took the whole name, so equal sizes mean there is no index to check.
    if (base.size() == name.size()) {
        return true;
    }
    if (base != "signal" && base != "edge") {
        return false;
    }
    const std::string index = name.substr(base.size() + 1);
    auto value = Bound(index);
    // Turning the number back into text admits one spelling per index. "signal.03" is refused
    // because 3 prints as "3"; Find builds its key the same way and would never match it.
    return value && *value >= 0 && *value <= kMostIndex && std::to_string(*value) == index;
}

} // namespace

TestLimits TestLimits::Defaults()
{
    TestLimits limits;
    limits.limits_["signal"] = {1, 254};
    limits.limits_["edge"] = {1, 254};
    return limits;
}

TestLimits TestLimits::Parse(const std::string& text)
{
    TestLimits limits = Defaults();
    std::istringstream in(text);
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Without a '#', find gives npos and the line stays whole. A line left blank is skipped
        // below but still counted, so error messages name the file's own line numbers.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name;
        std::string low;
        std::string high;
        std::string extra;
        if (!(words >> name)) {
            continue;
        }
        if (!KnownName(name)) {
            Fail(number, "unknown limit '" + Echoed(name) +
                             "' (signal, edge, value0, value1, group_a, group_b; signal.N, "
                             "edge.N)");
        }
        // The fourth word is tried only after the three needed ones were read; finding one is an
        // error as well.
        if (!(words >> low >> high) || (words >> extra)) {
            Fail(number, "give NAME MIN MAX");
        }
        auto min = Bound(low);
        auto max = Bound(high);
        if (!min || !max || *min > *max) {
            Fail(number, "MIN and MAX are whole numbers, MIN at most MAX");
        }
        // The two defaults count towards this cap.
        if (limits.limits_.size() >= kMostLimits) {
            Fail(number, "more than " + std::to_string(kMostLimits) + " limits");
        }
        limits.limits_[name] = {*min, *max};
    }
    return limits;
}

TestLimits TestLimits::Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw FileError("cannot read the limits file " + Echoed(path, 256));
    }
    // One byte beyond the cap is enough to tell a file that is too long without reading the rest
    // of it.
    std::string text(kLongestLimitsFile + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the eof and fail bits, which is normal here; only bad()
    // means a read error, and gcount() gives the real length.
    if (file.bad()) {
        throw FileError("cannot read the limits file " + Echoed(path, 256));
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kLongestLimitsFile) {
        throw UsageError("a limits file holds at most 64 KiB");
    }
    return Parse(text);
}

std::optional<Limit> TestLimits::Find(const std::string& name, std::optional<int> index) const
{
    // For "signal" and index 3 this looks up "signal.3"; if that is absent, the plain "signal"
    // applies.
    if (index) {
        if (auto found = limits_.find(name + "." + std::to_string(*index));
            found != limits_.end()) {
            return found->second;
        }
    }
    if (auto found = limits_.find(name); found != limits_.end()) {
        return found->second;
    }
    return std::nullopt;
}

} // namespace kelvara::tool
