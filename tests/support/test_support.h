// Small helpers shared by the tests.
#pragma once

#include <functional>
#include <string>

namespace kelvara::testing {

// Polls `condition` every millisecond until it holds or timeoutMs passes.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Threads of this process now (Linux: the entries of /proc/self/task;
// Windows: a Toolhelp32 thread snapshot); 0 or less when they cannot be
// counted.
int ThreadCount();

// Path of a file in the test data folder, tests/data/.
std::string TestDataPath(const std::string& name);

} // namespace kelvara::testing
