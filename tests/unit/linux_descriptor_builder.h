// Report descriptors written item by item, for the Linux backend's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kelvara::testing {

class DescriptorBuilder {
public:
    DescriptorBuilder& UsagePage(std::uint32_t page) { return Short(0x04, page); }
    DescriptorBuilder& Usage(std::uint32_t usage) { return Short(0x08, usage); }
    // A 4-byte usage that names its own page.
    DescriptorBuilder& ExtendedUsage(std::uint16_t page, std::uint16_t usage)
    {
        return Sized(0x08, (static_cast<std::uint32_t>(page) << 16) | usage, 4);
    }
    DescriptorBuilder& Collection(std::uint8_t type = 0x01) { return Short(0xA0, type); }
    DescriptorBuilder& EndCollection() { return Raw({0xC0}); }
    DescriptorBuilder& ReportId(std::uint32_t id) { return Short(0x84, id); }
    DescriptorBuilder& ReportSize(std::uint32_t bits) { return Short(0x74, bits); }
    DescriptorBuilder& ReportCount(std::uint32_t count) { return Short(0x94, count); }
    DescriptorBuilder& Input(std::uint8_t flags = 0x02) { return Short(0x80, flags); }
    DescriptorBuilder& Output(std::uint8_t flags = 0x02) { return Short(0x90, flags); }
    DescriptorBuilder& Feature(std::uint8_t flags = 0x02) { return Short(0xB0, flags); }
    DescriptorBuilder& Push() { return Raw({0xA4}); }
    DescriptorBuilder& Pop() { return Raw({0xB4}); }
    DescriptorBuilder& LongItem(std::uint8_t tag, std::uint8_t dataSize)
    {
        Raw({0xFE, dataSize, tag});
        bytes_.insert(bytes_.end(), dataSize, 0x5A);
        return *this;
    }
    DescriptorBuilder& Raw(std::initializer_list<std::uint8_t> bytes)
    {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    DescriptorBuilder& Append(const std::vector<std::uint8_t>& bytes)
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // A vendor collection (page 0xFF00, usage 0) with `id` carrying input and
    // output reports of `bytes` bytes each, identifier included.
    DescriptorBuilder& VendorCollection(std::uint8_t id, std::uint32_t bytes)
    {
        return UsagePage(0xFF00)
            .Usage(0)
            .Collection()
            .ReportId(id)
            .ReportSize(8)
            .ReportCount(bytes - 1)
            .Usage(1)
            .Input()
            .Usage(1)
            .Output()
            .EndCollection();
    }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    // Smallest data size that holds the value.
    DescriptorBuilder& Short(std::uint8_t prefix, std::uint32_t value)
    {
        const int size = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
        return Sized(prefix, value, size);
    }

    DescriptorBuilder& Sized(std::uint8_t prefix, std::uint32_t value, int size)
    {
        bytes_.push_back(static_cast<std::uint8_t>(prefix | (size == 4 ? 3 : size)));
        for (int i = 0; i < size; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }

    std::vector<std::uint8_t> bytes_;
};

// The collections a touch controller shows: col01 touch screen (report 1),
// col02 feature (0xFF00/0: 7-byte input, 5-byte feature), col03 and col04
// vendor (0xFF00/0, 64-byte input and output, reports 0xFC and 0xFD).
inline std::vector<std::uint8_t> TouchControllerDescriptor()
{
    return DescriptorBuilder()
        .UsagePage(0x0D)
        .Usage(0x04)
        .Collection()
        .ReportId(1)
        .Usage(0x22)
        .Collection(0x02)
        .ReportSize(8)
        .ReportCount(13)
        .Usage(0x30)
        .Input()
        .EndCollection()
        .EndCollection()
        .UsagePage(0xFF00)
        .Usage(0)
        .Collection()
        .ReportId(2)
        .ReportCount(6)
        .Usage(1)
        .Input()
        .ReportCount(4)
        .Usage(1)
        .Feature()
        .EndCollection()
        .VendorCollection(0xFC, 64)
        .VendorCollection(0xFD, 64)
        .Bytes();
}

} // namespace kelvara::testing
