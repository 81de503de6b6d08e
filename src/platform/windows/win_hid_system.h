// The HID system of Windows: the HID class's device interfaces as SetupAPI
// lists them, opened with CreateFileA and queried through hid.dll.
#pragma once

#include <kelvara/platform.h>

namespace kelvara::platform::windows {

class WinHidSystem final : public HidSystem {
public:
    bool ListPaths(std::vector<std::string>& paths) override;
    // Opened with no access rights: attributes and capabilities can be read
    // even from collections the system holds exclusively (keyboards, mice).
    std::unique_ptr<HidQuery> OpenQuery(const std::string& path) override;
    std::shared_ptr<HidChannel> OpenChannel(const std::string& path, bool shared) override;
};

} // namespace kelvara::platform::windows
