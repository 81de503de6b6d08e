// A HID system that finds no devices: the default where no backend exists.
#pragma once

#include <kelvara/platform.h>

namespace kelvara::platform {

class NullHidSystem final : public HidSystem {
public:
    bool ListPaths(std::vector<std::string>& paths) override
    {
        paths.clear();
        return true;
    }
    std::unique_ptr<HidQuery> OpenQuery(const std::string&) override { return nullptr; }
    std::shared_ptr<HidChannel> OpenChannel(const std::string&, bool) override { return nullptr; }
};

} // namespace kelvara::platform
