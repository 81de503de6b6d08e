// The hidraw backend's sysfs attribute parsers on any text: uevent files,
// HID_ID values, hexadecimal attributes, HID device folder names and
// node names.
//
// Properties:
//   - ParseHexAttribute agrees with a reference reading: blanks before,
//     line ends after, one or more hex digits, at most 0xFFFFFFFF.
//   - HidrawNumber accepts exactly "hidraw" followed by the decimal form of
//     the number it returns.
//   - ParseUevent finds an id exactly when some HID_ID line holds a valid
//     one (the last HID_ID line decides); names hold no line end.
//   - Values the kernel would write (HID_ID=%04X:%08X:%08X, folder
//     names bus:vendor:product.%04X) read back as written.
//
// Input: the text itself; its first 10 bytes also give the values written
// for the round trips.
#include "platform/linux/sysfs_attributes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace kelvara::platform::hidraw;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "sysfs attributes fuzzer: %s\n", what);
        std::abort();
    }
}

std::optional<std::uint32_t> ReferenceHex(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == ' ')
        ++begin;
    std::size_t end = text.size();
    while (end > begin && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    if (begin == end)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void CheckHex(std::string_view text)
{
    Require(ParseHexAttribute(text) == ReferenceHex(text), "hex attribute read differently");
}

void CheckNodeName(std::string_view text)
{
    const std::optional<unsigned> number = HidrawNumber(text);
    if (number)
        Require(text == "hidraw" + std::to_string(*number), "node name not in the kernel's form");
}

// The last HID_ID line, as the parser reads lines.
std::optional<std::string_view> LastHidId(std::string_view text)
{
    std::optional<std::string_view> last;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.substr(0, 7) == "HID_ID=")
            last = line.substr(7);
    }
    return last;
}

void CheckUevent(std::string_view text)
{
    const std::optional<Uevent> event = ParseUevent(text);
    const std::optional<std::string_view> id = LastHidId(text);
    Uevent parsed;
    Require(event.has_value() == (id && ParseHidId(*id, parsed)), "HID_ID found wrongly");
    if (!event)
        return;
    Require(event->bus == parsed.bus && event->vendorId == parsed.vendorId &&
                event->productId == parsed.productId,
            "uevent ids differ from its HID_ID line");
    Require(event->name.find('\n') == std::string::npos &&
                event->uniq.find('\n') == std::string::npos,
            "a name runs over its line");
}

void CheckRoundTrips(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t v[10] = {};
    std::memcpy(v, data, size < sizeof v ? size : sizeof v);
    const unsigned bus = v[0] | v[1] << 8;
    const unsigned vendor = v[2] | v[3] << 8;
    const unsigned product = v[4] | v[5] << 8;
    const std::uint32_t sequence =
        v[6] | v[7] << 8 | v[8] << 16 | static_cast<std::uint32_t>(v[9]) << 24;

    char line[64];
    std::snprintf(line, sizeof line, "DRIVER=x\nHID_ID=%04X:%08X:%08X\nHID_NAME=n\n", bus, vendor,
                  product);
    const std::optional<Uevent> event = ParseUevent(line);
    Require(event && event->bus == bus && event->vendorId == vendor &&
                event->productId == product && event->name == "n",
            "written HID_ID does not read back");

    char folder[96];
    std::snprintf(folder, sizeof folder, "/sys/devices/usb1/1-1/1-1:1.0/%04X:%04X:%04X.%04X", bus,
                  vendor, product, static_cast<unsigned>(sequence));
    Require(SequenceFromFolderName(folder) == sequence, "folder sequence does not read back");

    const unsigned number = sequence;
    Require(HidrawNumber("hidraw" + std::to_string(number)) == number,
            "node name does not read back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckHex(text);
    CheckNodeName(text);
    CheckUevent(text);
    (void)SequenceFromFolderName(text);
    CheckRoundTrips(data, size);
    return 0;
}
