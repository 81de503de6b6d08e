#include "platform/linux/hidraw_paths.h"

#include <charconv>
#include <cstdio>

namespace kelvara::platform::hidraw {

namespace {

constexpr std::string_view kPrefix = "\\\\?\\hid#";
constexpr std::string_view kInterfaceClass = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr std::size_t kMaxHexDigits = 8;

template <typename Number> std::optional<Number> ParseHexPart(std::string_view text)
{
    if (text.empty() || text.size() > kMaxHexDigits)
        return std::nullopt;
    for (const char c : text) {
        const bool lowerHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!lowerHex)
            return std::nullopt;
    }
    Number value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits off the text up to the next separator.
std::string_view TakeUntil(std::string_view& text, char separator)
{
    const std::size_t at = text.find(separator);
    const std::string_view head = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    return head;
}

} // namespace

std::string CollectionPath(const PathParts& parts, std::size_t collection)
{
    char hardware[64];
    int used = std::snprintf(hardware, sizeof hardware, "vid_%04x&pid_%04x", parts.vendorId,
                             parts.productId);
    if (parts.interfaceNumber)
        used += std::snprintf(hardware + used, sizeof hardware - static_cast<std::size_t>(used),
                              "&mi_%02x", static_cast<unsigned>(*parts.interfaceNumber));
    if (parts.collectionCount >= 2)
        std::snprintf(hardware + used, sizeof hardware - static_cast<std::size_t>(used),
                      "&col%02zu", collection + 1);
    char instance[48];
    std::snprintf(instance, sizeof instance, "%x&%08x&%04zx", parts.nodeNumber,
                  static_cast<unsigned>(parts.sequence), collection);

    std::string path(kPrefix);
    path += hardware;
    path += '#';
    path += instance;
    path += kInterfaceClass;
    return path;
}

std::optional<CollectionAddress> ParseCollectionPath(std::string_view path)
{
    if (path.substr(0, kPrefix.size()) != kPrefix || path.size() < kInterfaceClass.size() ||
        path.substr(path.size() - kInterfaceClass.size()) != kInterfaceClass)
        return std::nullopt;
    std::string_view middle =
        path.substr(kPrefix.size(), path.size() - kPrefix.size() - kInterfaceClass.size());
    const std::string_view hardware = TakeUntil(middle, '#');
    std::string_view instance = middle;
    if (hardware.substr(0, 4) != "vid_" || instance.find('#') != std::string_view::npos)
        return std::nullopt;

    const auto node = ParseHexPart<unsigned>(TakeUntil(instance, '&'));
    const auto sequence = ParseHexPart<std::uint32_t>(TakeUntil(instance, '&'));
    const auto collection = ParseHexPart<std::size_t>(instance);
    if (!node || !sequence || !collection)
        return std::nullopt;
    return CollectionAddress{*node, *sequence, *collection};
}

} // namespace kelvara::platform::hidraw
