#include "test_support.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace kelvara::testing {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int ThreadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

std::string TestDataPath(const std::string& name)
{
    return std::string(KELVARA_TEST_DATA_DIR) + "/" + name;
}

} // namespace kelvara::testing
