/*
 * Checks when two device records count as the same device, and how text is copied into a record's
 * fixed-size fields. Each table row starts from two equal records, changes one of them and
 * compares in both directions, so an asymmetric comparison would show. Together the rows fix the
 * rule: vendor id, product id, version and device path decide, the path with its letter case and
 * only up to its NUL. The remaining tests cover the edges: empty paths, and fields filled to the
 * last byte.
 */
#include "util/text_field.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvara {
namespace {

_DeviceInfo Base()
{
    _DeviceInfo record{};
    record.vendorId = 0xF0C0;
    record.productId = 0x7A01;
    record.version = 0x0200;
    CopyTextField(record.devicePath, "\\\\?\\hid#vid_f0c0&pid_7a01&col02#7&1&0&0001");
    return record;
}

// The change is a plain function pointer, so the lambdas in the table cannot capture anything.
struct SameDeviceCase {
    const char* name;
    void (*change)(_DeviceInfo&);
    bool same;
};

const SameDeviceCase kCases[] = {
    {"identical", [](_DeviceInfo&) {}, true},
    {"index, flags, values",
     [](_DeviceInfo& r) {
         r.deviceIndex = 3;
         r.widthData = 1;
         r.maxPoints = 10;
         r.deviceValue = 7;
         r.deviceType = 0;
     },
     true},
    {"strings and other paths",
     [](_DeviceInfo& r) {
         std::strcpy(r.product, "x");
         std::strcpy(r.inputPath, "y");
         r.serialNumber[0] = 'A';
     },
     true},
    {"bytes after the path's NUL", [](_DeviceInfo& r) { r.devicePath[259] = 'z'; }, true},
    {"vendor", [](_DeviceInfo& r) { r.vendorId++; }, false},
    {"product", [](_DeviceInfo& r) { r.productId++; }, false},
    {"version", [](_DeviceInfo& r) { r.version++; }, false},
    {"path case", [](_DeviceInfo& r) { r.devicePath[5] = 'H'; }, false},
    {"path longer", [](_DeviceInfo& r) { std::strcat(r.devicePath, "0"); }, false},
};

TEST(SameDevice, Table)
{
    for (const SameDeviceCase& c : kCases) {
        _DeviceInfo a = Base();
        _DeviceInfo b = Base();
        c.change(b);
        EXPECT_EQ(SameDevice(a, b), c.same) << c.name;
        EXPECT_EQ(SameDevice(b, a), c.same) << c.name << " (reversed)";
    }
}

TEST(SameDevice, EmptyPathsWithEqualIdsCompareEqual)
{
    _DeviceInfo a{};
    _DeviceInfo b{};
    EXPECT_TRUE(SameDevice(a, b));
}

TEST(SameDevice, UnterminatedPathStaysInsideItsField)
{
    _DeviceInfo a = Base();
    _DeviceInfo b = Base();
    // Fills the field to its last byte and leaves no NUL, so the comparison has to stop at the
    // field's size instead of running on into the next field.
    std::memset(a.devicePath, 'x', sizeof a.devicePath);
    std::memset(b.devicePath, 'x', sizeof b.devicePath);
    EXPECT_TRUE(SameDevice(a, b));
    b.sparePath1[0] = 'q'; // the next field is not part of the path
    EXPECT_TRUE(SameDevice(a, b));
}

// The last byte is reserved for the NUL, so "abcdef" becomes "abc" in four bytes. The bytes after
// a shorter text are zeros, which keeps whole records comparable with memcmp.
TEST(CopyTextField, CutsAndZeroFills)
{
    char field[4];
    std::memset(field, 'q', sizeof field);
    CopyTextField(field, "abcdef");
    EXPECT_STREQ(field, "abc");
    CopyTextField(field, "a");
    EXPECT_EQ(field[1], '\0');
    EXPECT_EQ(field[3], '\0');
}

} // namespace
} // namespace kelvara
