/*
 * Keeps the process's one choice of HID system behind a mutex. A system can be installed until the
 * library's start locks the choice; when none was installed, the first request makes the
 * platform's default and keeps it for later callers.
 */
#include "platform/hid_system_registry.h"

#include <mutex>

namespace kelvara::platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<HidSystem> installed;
    bool locked = false;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

bool InstallHidSystem(std::shared_ptr<HidSystem> system)
{
    if (!system)
        return false;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.locked)
        return false;
    registry.installed = std::move(system);
    return true;
}

// Makes the same two tests as InstallHidSystem but installs nothing; an empty text means neither
// test refuses.
std::string InstallHidSystemFailure(const std::shared_ptr<HidSystem>& system)
{
    if (!system)
        return "no HID system was given (a null pointer)";
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.locked)
        return "the library has already started in this process (InitTouch ran) and keeps the "
               "HID system it started with; it starts once per process, so run each test case "
               "that installs a HID system in a process of its own (gtest_discover_tests does)";
    return {};
}

std::shared_ptr<HidSystem> CurrentHidSystem()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // The default is stored just as an installed system is, so an install made before the lock
    // still replaces it.
    if (!registry.installed)
        registry.installed = MakeDefaultHidSystem();
    return registry.installed;
}

std::shared_ptr<HidSystem> LockHidSystem()
{
    // Called before the mutex is taken here, since it takes the same non-recursive mutex itself.
    std::shared_ptr<HidSystem> system = CurrentHidSystem();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.locked = true;
    return system;
}

} // namespace kelvara::platform
