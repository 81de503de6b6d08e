// The text formats of the sysfs attributes the hidraw backend reads. Pure
// parsing, apart from the files: whatever a tree holds, each function
// returns a value or nullopt and reads nothing beyond its argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::platform::hidraw {

// A hexadecimal attribute ("0213\n", " 01"): leading blanks and the line end
// are allowed, nothing else; nullopt above 0xFFFFFFFF.
std::optional<std::uint32_t> ParseHexAttribute(std::string_view text);

// The uevent fields of a HID device.
struct Uevent {
    std::uint16_t bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string name;
    std::string uniq;
};

// HID_ID=0003:0000F0C0:00007A01 (bus, vendor, product; each at most 0xFFFF).
bool ParseHidId(std::string_view value, Uevent& out);

// Lines KEY=value; nullopt without a valid HID_ID.
std::optional<Uevent> ParseUevent(std::string_view text);

// The HID device folder is named bus:vendor:product.sequence; the
// sequence, or 0 when the last path component carries none.
std::uint32_t SequenceFromFolderName(std::string_view folder);

// The kernel's node names: "hidraw0", "hidraw12" -> 12. Nothing else, not
// even "hidraw07", which would stand for a node listed twice.
std::optional<unsigned> HidrawNumber(std::string_view name);

} // namespace kelvara::platform::hidraw
