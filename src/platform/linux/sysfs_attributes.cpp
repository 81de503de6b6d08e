/*
 * Turns the text of sysfs attributes, uevent files and node names into numbers and strings.
 * Hexadecimal input goes through ParseHexAttribute, and ParseHexField narrows its result to 16
 * bits for the three parts of a HID_ID. ParseUevent cuts its text into lines and hands the HID_ID
 * value to ParseHidId. The functions share no state.
 */
#include "platform/linux/sysfs_attributes.h"

#include <algorithm>
#include <charconv>

namespace kelvara::platform::hidraw {

namespace {

constexpr std::string_view kHidrawPrefix = "hidraw";

std::string_view TrimLineEnd(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint16_t> ParseHexField(std::string_view text)
{
    // The value is tested, not the number of digits: 0000F0C0 passes, while 00010000 is refused
    // instead of being cut to 0.
    const std::optional<std::uint32_t> value = ParseHexAttribute(text);
    if (!value || *value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

} // namespace

std::optional<std::uint32_t> ParseHexAttribute(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    text = TrimLineEnd(text);
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    // from_chars stops at the first character that is no hex digit, so ptr must have reached the
    // end: "0213" gives 0x213, while "02 13" and "0x0213" are refused.
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

bool ParseHidId(std::string_view value, Uevent& out)
{
    const std::size_t first = value.find(':');
    // A third colon is not looked for: it stays in the product part, which then fails to parse.
    const std::size_t second = first == std::string_view::npos ? first : value.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    const auto bus = ParseHexField(value.substr(0, first));
    const auto vendor = ParseHexField(value.substr(first + 1, second - first - 1));
    const auto product = ParseHexField(value.substr(second + 1));
    if (!bus || !vendor || !product)
        return false;
    // Written only once all three parts have parsed, so a refused value leaves out as it was.
    out.bus = *bus;
    out.vendorId = *vendor;
    out.productId = *product;
    return true;
}

std::optional<Uevent> ParseUevent(std::string_view text)
{
    Uevent event;
    bool haveId = false;
    while (!text.empty()) {
        // Without a final newline find gives npos, and min makes the rest of the text the last
        // line.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // The last HID_ID line decides: a malformed one after a good one makes the whole result
        // nullopt.
        if (key == "HID_ID")
            haveId = ParseHidId(value, event);
        else if (key == "HID_NAME")
            event.name = std::string(value);
        else if (key == "HID_UNIQ")
            event.uniq = std::string(value);
    }
    if (!haveId)
        return std::nullopt;
    return event;
}

std::uint32_t SequenceFromFolderName(std::string_view folder)
{
    const std::size_t dot = folder.find_last_of('.');
    const std::size_t slash = folder.find_last_of('/');
    // A dot before the last slash belongs to a parent folder. In "/a.b/0003:F0C0:7A01.000A" the
    // last dot is behind the slash, and 000A gives 10.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return 0;
    return ParseHexAttribute(folder.substr(dot + 1)).value_or(0);
}

std::optional<unsigned> HidrawNumber(std::string_view name)
{
    if (name.substr(0, kHidrawPrefix.size()) != kHidrawPrefix)
        return std::nullopt;
    const std::string_view digits = name.substr(kHidrawPrefix.size());
    // One node, one name: the kernel writes no leading zero.
    if (digits.empty() || (digits.front() == '0' && digits.size() > 1))
        return std::nullopt;
    unsigned number = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, number, 10);
    // A number too large for unsigned sets ec, and trailing text as in "hidraw3x" leaves ptr short
    // of the end.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return number;
}

} // namespace kelvara::platform::hidraw
