/*
 * Lets tests wait for a condition, count the threads of their own process and locate data files.
 */
#include "test_support.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <chrono>
#include <thread>

namespace kelvara::testing {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        // The condition gets one last test at the deadline, as it may have come true since the
        // previous one. With a timeout of 0 it is therefore still tested, without sleeping.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

#if defined(_WIN32)
// Windows has no per-process thread list to read: a snapshot of all the
// system's threads, counted by owner.
int ThreadCount()
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD self = ::GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == self;
    ::CloseHandle(snapshot);
    return count;
}
#else
int ThreadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        // Skips "." and "..", which leaves one entry per thread. If the folder cannot be opened,
        // the count stays 0.
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}
#endif

std::string TestDataPath(const std::string& name)
{
    return std::string(KELVARA_TEST_DATA_DIR) + "/" + name;
}

} // namespace kelvara::testing
