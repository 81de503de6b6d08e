// The real report descriptors in the test data.
#pragma once

#include "support/test_support.h"

#include <kelvara/platform.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::testing {

using Json = nlohmann::json;

inline Json ReadJsonFile(const std::string& name)
{
    std::ifstream file(TestDataPath(name));
    if (!file)
        throw std::runtime_error("cannot read " + name);
    return Json::parse(file);
}

// "05 0c 09 01" -> bytes.
inline std::vector<std::uint8_t> HexBytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream words(text);
    std::string word;
    while (words >> word)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

inline std::uint16_t HexNumber(const Json& value)
{
    return static_cast<std::uint16_t>(std::stoul(value.get<std::string>(), nullptr, 16));
}

// One top-level collection as the Windows HID class driver reported it.
struct WindowsCollection {
    std::string name;
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    platform::HidCaps caps;
    // The collection's device's descriptor: all of the interface's
    // collections, or only this one. Empty for a few entries.
    std::vector<std::uint8_t> descriptor;
};

inline std::vector<WindowsCollection> LoadWindowsCollections()
{
    std::vector<WindowsCollection> collections;
    for (const Json& entry : ReadJsonFile("hid-data/windows-caps.json")) {
        WindowsCollection c;
        c.name = entry.at("name").get<std::string>();
        c.path = entry.at("path").get<std::string>();
        c.vendorId = HexNumber(entry.at("vendorId"));
        c.productId = HexNumber(entry.at("productId"));
        c.caps.usagePage = HexNumber(entry.at("usagePage"));
        c.caps.usage = HexNumber(entry.at("usage"));
        c.caps.inputReportLength = entry.at("inputReportByteLength").get<std::uint16_t>();
        c.caps.outputReportLength = entry.at("outputReportByteLength").get<std::uint16_t>();
        c.caps.featureReportLength = entry.at("featureReportByteLength").get<std::uint16_t>();
        c.descriptor = HexBytes(entry.at("descriptor").get<std::string>());
        collections.push_back(std::move(c));
    }
    return collections;
}

struct TouchScreenDescriptor {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<std::uint8_t> descriptor;
};

inline std::vector<TouchScreenDescriptor> LoadTouchScreenDescriptors()
{
    std::vector<TouchScreenDescriptor> screens;
    for (const Json& entry : ReadJsonFile("hid-data/touchscreens.json"))
        screens.push_back({HexNumber(entry.at("vendorId")), HexNumber(entry.at("productId")),
                           HexBytes(entry.at("descriptor").get<std::string>())});
    return screens;
}

// Two entries of windows-caps.json carry stray bytes in front of their
// descriptor (a 0x59, and a row of decimal offsets); the descriptor proper
// starts with its Usage Page item after them.
inline std::size_t StrayLeadingBytes(const std::string& name)
{
    static const std::map<std::string, std::size_t> kStray = {
        {"046D_C534_0006_0001", 1},
        {"1532_00A3_0002_0001", 42},
    };
    const auto it = kStray.find(name);
    return it == kStray.end() ? 0 : it->second;
}

// The descriptor of an entry without those stray bytes.
inline std::vector<std::uint8_t> CleanDescriptor(const WindowsCollection& collection)
{
    const std::size_t stray =
        std::min(StrayLeadingBytes(collection.name), collection.descriptor.size());
    return {collection.descriptor.begin() + static_cast<long>(stray), collection.descriptor.end()};
}

// The '&' part that ends the third '#' token of a Windows path: the
// collection's index within its interface.
inline std::size_t WindowsCollectionIndex(const std::string& path)
{
    std::vector<std::string> tokens;
    std::istringstream parts(path);
    std::string token;
    while (std::getline(parts, token, '#'))
        tokens.push_back(token);
    const std::string& instance = tokens.at(2);
    return std::stoul(instance.substr(instance.rfind('&') + 1), nullptr, 16);
}

} // namespace kelvara::testing
