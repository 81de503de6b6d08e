/*
 * Fills a _DeviceInfo, converts it with MakeTouchDevInfo and checks the result as raw bytes at
 * fixed offsets. Reading bytes instead of members makes this a test of layout as well as of
 * values: a field that moves or changes size fails here even though code using its name still
 * compiles.
 */
#include "manager/touch_dev_info.h"

#include "util/text_field.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvara {
namespace {

TEST(TouchDevInfo, BytesFollowTheRecord)
{
    _DeviceInfo record{};
    record.deviceType = 1;
    record.deviceIndex = 5;
    record.vendorId = 0xF0C0;
    record.productId = 0x7A01;
    record.version = 0x3321;
    record.maxPoints = 10;
    record.deviceValue = 0xA1B2C3D4;
    record.widthData = 1;
    // Twenty bytes, 0x40 to 0x53, are more than the 16 expected in the result. A seventeenth would
    // show up as 0x50 at offset 46.
    for (int i = 0; i < 20; ++i)
        record.serialNumber[i] = static_cast<std::uint8_t>(0x40 + i);
    CopyTextField(record.devicePath, "reply");
    CopyTextField(record.replyPath, "reply");
    CopyTextField(record.inputPath, "input");
    CopyTextField(record.featurePath, "feature");
    CopyTextField(record.touchScreenPath, "screen");
    std::memset(record.sparePath1, 'x', sizeof record.sparePath1); // no terminator

    const _TouchDevInfo info = MakeTouchDevInfo(record);
    unsigned char bytes[sizeof info];
    std::memcpy(bytes, &info, sizeof info);

    const auto u16 = [&](int at) { return bytes[at] | bytes[at + 1] << 8; };
    const auto u32 = [&](int at) {
        // The casts come before the shift because u16 yields an int, and 0xA1B2 shifted by 16 does
        // not fit a signed one.
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    };
    EXPECT_EQ(u32(0), 1u);
    EXPECT_EQ(u32(4), 1u);
    EXPECT_EQ(u16(8), 0x7A01); // product id before vendor id
    EXPECT_EQ(u16(10), 0xF0C0);
    EXPECT_EQ(u16(12), 0x3321);
    EXPECT_EQ(u32(16), 0xA1B2C3D4u);
    EXPECT_EQ(std::memcmp(bytes + 30, record.serialNumber, 16), 0);
    EXPECT_EQ(bytes[46], 0); // no terminator added after the 16 serial bytes
    EXPECT_EQ(u16(48), 5);
    EXPECT_EQ(u16(50), 10);
    EXPECT_EQ(u32(52), 0u);
    EXPECT_EQ(u32(56), 0u);
    EXPECT_EQ(u32(60), 0x7FFFu);
    EXPECT_EQ(u32(64), 0x7FFFu);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 68), "reply");
    EXPECT_EQ(bytes[328 + 259], 0); // an unterminated field is cut inside its 260 bytes
    // Path fields lie 260 bytes apart from 68 on, so 848 is 68 + 3 * 260.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 848), "feature");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 1108), "reply");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 1368), "input");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 1628), "screen");
    EXPECT_EQ(bytes[1888], 0xFC);
    EXPECT_EQ(bytes[1889], 0);
    EXPECT_EQ(bytes[1890], 1);
    for (std::size_t i = 1891; i < sizeof bytes; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

} // namespace
} // namespace kelvara
