// A sysfs and a /dev laid out in a temporary folder the way Linux shows
// hidraw nodes, for the Linux backend's tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::testing {

// Builds a throwaway directory tree that looks like the parts of sysfs and /dev describing hidraw
// nodes, so that code reading them can run without devices. A test fills in a FakeHidrawNode and
// passes it to FakeSysfs::Add, which writes the device folder, the class entry linking to it and
// the /dev file. Folder names are computed from the node's fields each time, so a removal needs
// the same number, identifiers, sequence and interface as the Add before it. The tree lasts as
// long as the FakeSysfs object.
struct FakeHidrawNode {
    unsigned number = 0;
    // 0x0003 is USB in Linux's bus numbering. This value only goes into the folder name and
    // HID_ID; whether the node is laid out as USB depends on interfaceNumber, so a test for
    // another bus has to change both.
    std::uint16_t bus = 0x0003;
    std::uint16_t vendorId = 0xF0C0;
    std::uint16_t productId = 0x7A01;
    // The kernel's HID device sequence number, part of the folder name.
    std::uint32_t sequence = 1;
    // USB devices: the interface folder; unset for other buses.
    std::optional<std::uint8_t> interfaceNumber = 0;
    std::string bcdDevice = "0100";
    // USB string attributes; empty means the attribute is absent.
    std::string manufacturer;
    std::string product;
    std::string serial;
    // Unlike the USB strings above, these two are written even when empty, leaving a bare
    // HID_NAME= or HID_UNIQ= line in uevent.
    std::string hidName;
    std::string hidUniq;
    std::vector<std::uint8_t> descriptor;
    // The version attribute of the input devices the HID input layer made
    // of the device (input/inputN/id/version); empty: none.
    std::vector<std::string> inputVersions;
};

class FakeSysfs {
public:
    FakeSysfs()
    {
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string, which afterwards
        // holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvara-sysfs-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // Both folders exist before any node is added, so listing an empty tree finds no nodes
        // rather than no folder.
        std::filesystem::create_directories(root_ / "sys/class/hidraw");
        std::filesystem::create_directories(root_ / "dev");
    }
    ~FakeSysfs()
    {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // A copy would share the folder, and the first destructor to run would delete it under the
    // other.
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    std::string SysRoot() const { return (root_ / "sys").string(); }
    std::string DevRoot() const { return (root_ / "dev").string(); }
    std::filesystem::path Root() const { return root_; }

    // Lays the node out: device folders, the class entry and a /dev file.
    std::filesystem::path Add(const FakeHidrawNode& node)
    {
        const std::filesystem::path hid = HidFolder(node);
        std::filesystem::create_directories(hid);
        WriteUevent(hid, node);
        WriteBytes(hid / "report_descriptor", node.descriptor);
        if (node.interfaceNumber) {
            // The attribute is two hex digits, as in 0b for interface 11, while the interface
            // folder's name ends in the decimal number, 1.11.
            char number[8];
            std::snprintf(number, sizeof number, "%02x\n", *node.interfaceNumber);
            WriteText(hid.parent_path() / "bInterfaceNumber", number);
            // Two levels above the HID folder is the USB device, whose attributes are shared by
            // its interfaces: 1-4 above 1-4:1.0.
            const std::filesystem::path usb = hid.parent_path().parent_path();
            WriteText(usb / "bcdDevice", node.bcdDevice + "\n");
            WriteOptional(usb / "manufacturer", node.manufacturer);
            WriteOptional(usb / "product", node.product);
            WriteOptional(usb / "serial", node.serial);
        }
        for (std::size_t i = 0; i < node.inputVersions.size(); ++i) {
            // Numbering starts at input7, so a reader has to list the folder and cannot count on
            // input0.
            const auto id = hid / "input" / ("input" + std::to_string(7 + i)) / "id";
            std::filesystem::create_directories(id);
            WriteText(id / "version", node.inputVersions[i] + "\n");
        }
        const std::filesystem::path entry = ClassEntry(node.number);
        // Clears an earlier entry with this number, since the symlink could not be created over an
        // old one. remove_all deletes links without following them, so device folders stay.
        std::filesystem::remove_all(entry);
        std::filesystem::create_directories(entry);
        std::filesystem::create_directory_symlink(hid, entry / "device");
        // An ordinary empty file, not a character device: it can be found and opened but does not
        // answer hidraw ioctls.
        WriteText(root_ / "dev" / Name(node.number), "");
        return hid;
    }

    // The node is still listed, but its device folder is gone: what a
    // listing sees while the kernel takes the device away.
    void RemoveDeviceFolder(const FakeHidrawNode& node)
    {
        // The class entry stays, with its device link now pointing at nothing, and so does the
        // /dev file.
        std::filesystem::remove_all(HidFolder(node));
    }

    // Also works after RemoveDeviceFolder, because removing a path that does not exist is not an
    // error.
    void RemoveNode(const FakeHidrawNode& node)
    {
        std::filesystem::remove_all(ClassEntry(node.number));
        std::filesystem::remove_all(HidFolder(node));
        std::filesystem::remove(root_ / "dev" / Name(node.number));
    }

    static std::string Name(unsigned number) { return "hidraw" + std::to_string(number); }

    std::filesystem::path HidFolder(const FakeHidrawNode& node) const
    {
        char name[64];
        // The widths are minimums: sequence 1 gives 0003:F0C0:7A01.0001, and a sequence above FFFF
        // simply gets longer.
        std::snprintf(name, sizeof name, "%04X:%04X:%04X.%04X", node.bus, node.vendorId,
                      node.productId, static_cast<unsigned>(node.sequence));
        const std::filesystem::path devices = root_ / "sys/devices";
        if (!node.interfaceNumber)
            return devices / "platform/i2c-0" / name;
        // The port comes from the node number, so node 3 is device 1-4. Two nodes with different
        // numbers are therefore separate USB devices, never two interfaces of one.
        const std::string usb = "1-" + std::to_string(node.number + 1);
        const std::string interface = usb + ":1." + std::to_string(*node.interfaceNumber);
        return devices / "usb1" / usb / interface / name;
    }

    static void WriteText(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
    }

    static void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& data)
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }

private:
    std::filesystem::path ClassEntry(unsigned number) const
    {
        return root_ / "sys/class/hidraw" / Name(number);
    }

    static void WriteOptional(const std::filesystem::path& path, const std::string& text)
    {
        if (!text.empty())
            WriteText(path, text + "\n");
    }

    static void WriteUevent(const std::filesystem::path& hid, const FakeHidrawNode& node)
    {
        char id[64];
        // The identifiers are padded to eight digits here, 0000F0C0, against four in the folder
        // name.
        std::snprintf(id, sizeof id, "HID_ID=%04X:%08X:%08X\n", node.bus, node.vendorId,
                      node.productId);
        // HID_PHYS and MODALIAS keep their USB form whatever the node's bus, so tests of other
        // buses should not rely on them.
        WriteText(hid / "uevent",
                  "DRIVER=hid-generic\n" + std::string(id) + "HID_NAME=" + node.hidName +
                      "\nHID_PHYS=usb-0000:00:14.0-" + std::to_string(node.number) +
                      "/input0\nHID_UNIQ=" + node.hidUniq + "\nMODALIAS=hid:b0003g0001\n");
    }

    std::filesystem::path root_;
};

} // namespace kelvara::testing
