// Small helpers shared by the tests.
#pragma once

#include <functional>
#include <string>

namespace kelvara::testing {

// Polls `condition` every millisecond until it holds or timeoutMs passes.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Path of a file in the shared test data folder beside the checkout.
std::string SharedDataPath(const std::string& name);

} // namespace kelvara::testing
