// The real report descriptors in the shared test data, read with a JSON
// reader just big enough for those files.
#pragma once

#include "support/test_support.h"

#include <kelvara/platform.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::testing {

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue& operator[](const std::string& key) const
    {
        const auto it = members.find(key);
        if (kind != Kind::Object || it == members.end())
            throw std::runtime_error("no member " + key);
        return it->second;
    }
};

class JsonReader {
public:
    explicit JsonReader(std::string text) : text_(std::move(text)) {}

    JsonValue Document()
    {
        JsonValue value = Value();
        SkipSpace();
        if (pos_ != text_.size())
            Fail("trailing text");
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(pos_));
    }

    void SkipSpace()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }

    char Peek()
    {
        SkipSpace();
        if (pos_ >= text_.size())
            Fail("unexpected end");
        return text_[pos_];
    }

    void Expect(char c)
    {
        if (Peek() != c)
            Fail(std::string("expected ") + c);
        ++pos_;
    }

    bool Consume(std::string_view word)
    {
        if (text_.compare(pos_, word.size(), word) != 0)
            return false;
        pos_ += word.size();
        return true;
    }

    JsonValue Value()
    {
        const char c = Peek();
        JsonValue value;
        if (c == '{') {
            value.kind = JsonValue::Kind::Object;
            ++pos_;
            if (Peek() == '}') {
                ++pos_;
                return value;
            }
            do {
                const std::string key = String();
                Expect(':');
                value.members[key] = Value();
            } while (Peek() == ',' && ++pos_);
            Expect('}');
        } else if (c == '[') {
            value.kind = JsonValue::Kind::Array;
            ++pos_;
            if (Peek() == ']') {
                ++pos_;
                return value;
            }
            do
                value.items.push_back(Value());
            while (Peek() == ',' && ++pos_);
            Expect(']');
        } else if (c == '"') {
            value.kind = JsonValue::Kind::String;
            value.text = String();
        } else if (Consume("true")) {
            value.kind = JsonValue::Kind::Boolean;
            value.boolean = true;
        } else if (Consume("false")) {
            value.kind = JsonValue::Kind::Boolean;
        } else if (Consume("null")) {
            value.kind = JsonValue::Kind::Null;
        } else {
            value.kind = JsonValue::Kind::Number;
            std::size_t used = 0;
            value.number = std::stod(text_.substr(pos_), &used);
            pos_ += used;
        }
        return value;
    }

    // The data files hold ASCII only; \u escapes outside it are refused.
    std::string String()
    {
        Expect('"');
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c == '\\') {
                if (pos_ >= text_.size())
                    Fail("cut escape");
                const char e = text_[pos_++];
                static const std::map<char, char> kEscapes = {
                    {'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                    {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
                if (e == 'u') {
                    const unsigned code = std::stoul(text_.substr(pos_, 4), nullptr, 16);
                    if (code > 0x7F)
                        Fail("non-ASCII escape");
                    c = static_cast<char>(code);
                    pos_ += 4;
                } else if (const auto it = kEscapes.find(e); it != kEscapes.end()) {
                    c = it->second;
                } else {
                    Fail("bad escape");
                }
            }
            out.push_back(c);
        }
        Expect('"');
        return out;
    }

    std::string text_;
    std::size_t pos_ = 0;
};

inline JsonValue ReadJsonFile(const std::string& name)
{
    std::ifstream file(TestDataPath(name));
    if (!file)
        throw std::runtime_error("cannot read " + name);
    std::stringstream content;
    content << file.rdbuf();
    return JsonReader(content.str()).Document();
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

inline std::uint16_t HexNumber(const JsonValue& value)
{
    return static_cast<std::uint16_t>(std::stoul(value.text, nullptr, 16));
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
    for (const JsonValue& entry : ReadJsonFile("hid-data/windows-caps.json").items) {
        WindowsCollection c;
        c.name = entry["name"].text;
        c.path = entry["path"].text;
        c.vendorId = HexNumber(entry["vendorId"]);
        c.productId = HexNumber(entry["productId"]);
        c.caps.usagePage = HexNumber(entry["usagePage"]);
        c.caps.usage = HexNumber(entry["usage"]);
        c.caps.inputReportLength =
            static_cast<std::uint16_t>(entry["inputReportByteLength"].number);
        c.caps.outputReportLength =
            static_cast<std::uint16_t>(entry["outputReportByteLength"].number);
        c.caps.featureReportLength =
            static_cast<std::uint16_t>(entry["featureReportByteLength"].number);
        c.descriptor = HexBytes(entry["descriptor"].text);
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
    for (const JsonValue& entry : ReadJsonFile("hid-data/touchscreens.json").items)
        screens.push_back({HexNumber(entry["vendorId"]), HexNumber(entry["productId"]),
                           HexBytes(entry["descriptor"].text)});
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
