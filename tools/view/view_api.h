// What the view's page asks of the controllers, as JSON: the controllers
// held, one controller's record and identity, its settings read and
// changed, its factory tests and its signals. Every call that reaches a
// controller runs alone: the library takes one command at a time.
#pragma once

#include "json_output.h"
#include "session.h"
#include "test_limits.h"

#include <mutex>
#include <stdexcept>
#include <string>

namespace kelvara::tool::view {

// A request the page should not have sent: HTTP 400 with the message.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No such controller (any more): HTTP 404.
class NoController : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ViewApi {
public:
    // `devicePath`: the one controller shown, or every one when empty;
    // `limits`: what the tests' readings are judged by.
    ViewApi(Session& session, std::string devicePath, TestLimits limits = TestLimits::Defaults())
        : session_(session), devicePath_(std::move(devicePath)), limits_(std::move(limits))
    {
    }

    Json Controllers();
    Json Info(int device);
    Json Settings(int device);
    // `body`: {"device": N, "name": SETTING, "value": TEXT}. Sets and reads
    // the setting back.
    Json ChangeSetting(const Json& body);
    // `body`: {"device": N}. Each reading with its limit and verdict, as
    // `kelvara test edge` and `test values` give them, and a verdict overall.
    Json RunTests(const Json& body);
    // `body`: {"device": N, "selector": 0 or 1}. As `kelvara test signal`.
    Json ReadSignal(const Json& body);

    // True when the page shows the controller with this device path.
    bool Shows(const std::string& devicePath) const
    {
        return devicePath_.empty() || devicePath == devicePath_;
    }

private:
    _DeviceInfo Controller(int device);

    Json EdgeJson(int device, const _EdgeADCData& edge) const;
    Json TestValuesJson(int device, const _TotalTestValue& total) const;

    Session& session_;
    std::string devicePath_;
    TestLimits limits_;
    std::mutex commands_;
};

// The device index in `body` ("device": 0..7); throws BadRequest.
int DeviceOf(const Json& body);
// A device index given as text ("3"); throws BadRequest.
int DeviceOf(const std::string& text);

} // namespace kelvara::tool::view
