/*
 * Answers questions about a controller by looking up its interface paths in the hidraw system that
 * the library itself runs on. Install creates that system, hands it to the library and keeps a
 * shared reference, so later lookups ask the same object the library uses. Each lookup tries the
 * paths in one fixed order and stops at the first that yields something. Outside Linux, Install
 * returns null and there is nothing to ask.
 */
#include "platform_nodes.h"

#include "device_text.h"

#if defined(__linux__)
#include "platform/linux/hidraw_system.h"

#include <array>
#endif

namespace kelvara::tool {

#if defined(__linux__)

namespace {

namespace hidraw = platform::hidraw;

class HidrawNodes final : public PlatformNodes {
public:
    explicit HidrawNodes(std::shared_ptr<hidraw::HidrawSystem> system) : system_(std::move(system))
    {
    }

    std::string NodeOf(const _DeviceInfo& device) const override
    {
        for (const char* path : InterfacePaths(device)) {
            if (auto description = system_->Describe(FieldText(path, KELVARA_PATH_SIZE))) {
                return description->node;
            }
        }
        return {};
    }

    std::optional<std::string> OpenProblem(const _DeviceInfo& device) const override
    {
        for (const char* path : InterfacePaths(device)) {
            auto failure = system_->LastOpenFailure(FieldText(path, KELVARA_PATH_SIZE));
            if (failure) {
                std::string problem = "cannot open " + Printable(failure->node) + ": " +
                                      hidraw::OpenErrorText(*failure);
                if (failure->error == hidraw::OpenError::PermissionDenied) {
                    problem += " (the udev rule in README, \"Permissions\", gives access)";
                }
                return problem;
            }
        }
        return std::nullopt;
    }

    void AddSystemStrings(_DeviceInfo& device) const override
    {
        // All three strings come from one description, the first found, even if a later
        // interface's description would hold a string that this one lacks.
        std::optional<hidraw::NodeDescription> description;
        for (const char* path : InterfacePaths(device)) {
            if ((description = system_->Describe(FieldText(path, KELVARA_PATH_SIZE)))) {
                break;
            }
        }
        if (!description) {
            return;
        }
        // A string already in the record wins; the system's text only fills an empty field.
        if (device.manufacturer[0] == '\0' && description->manufacturer) {
            CopyUtf8Field(device.manufacturer, Utf16ToUtf8(*description->manufacturer));
        }
        if (device.product[0] == '\0' && description->product) {
            CopyUtf8Field(device.product, Utf16ToUtf8(*description->product));
        }
        if (SerialNumberText(device).empty() && description->serialNumber) {
            CopySerialNumber(device, *description->serialNumber);
        }
    }

private:
    static std::array<const char*, 3> InterfacePaths(const _DeviceInfo& device)
    {
        // This order decides which interface's node or failure is reported when several have one.
        return {device.replyPath, device.inputPath, device.featurePath};
    }

    std::shared_ptr<hidraw::HidrawSystem> system_;
};

} // namespace

std::unique_ptr<PlatformNodes> PlatformNodes::Install(const std::string& root)
{
    // A root of "/tmp/t" gives /tmp/t/sys and /tmp/t/dev.
    auto system = root.empty()
                      ? std::make_shared<hidraw::HidrawSystem>("/sys", "/dev")
                      : std::make_shared<hidraw::HidrawSystem>(root + "/sys", root + "/dev");
    // Must succeed before the object is made: without it the lookups would ask a system that the
    // library does not use.
    if (!platform::InstallHidSystem(system)) {
        return nullptr;
    }
    return std::make_unique<HidrawNodes>(std::move(system));
}

#else

std::unique_ptr<PlatformNodes> PlatformNodes::Install(const std::string&) { return nullptr; }

#endif

} // namespace kelvara::tool
