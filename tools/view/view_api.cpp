/*
 * Turns the page's requests into controller commands and their answers into JSON. Each public call
 * takes commands_ before it touches the session, finds the controller by index through
 * Controller(), runs its commands and builds one object. Bad input and absent controllers leave as
 * BadRequest and NoController exceptions, while a controller that gives no answer is reported
 * inside the JSON, as a null, a false or a failing verdict. Callers must therefore look at the
 * content and not only at whether the call returned.
 */
#include "view_api.h"

#include "device_text.h"
#include "hex.h"
#include "identity.h"
#include "settings.h"
#include "signal_reader.h"
#include "test_verdicts.h"

#include <span>
#include <tuple>
#include <algorithm>
#include <cctype>

namespace kelvara::tool::view {

namespace {

constexpr int kXSignal = 0;
constexpr int kYSignal = 1;
constexpr std::size_t kSignalPositions = 0x10000; // positions are 16-bit

const char* KindName(SettingKind kind)
{
    switch (kind) {
    case SettingKind::OnOff:
        return "on_off";
    case SettingKind::Number:
        return "number";
    case SettingKind::Mode:
        return "mode";
    case SettingKind::Format:
        return "format";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "number";
}

// An absent `value` leaves "value" and "text" null and "answered" false. "readable" tells the two
// causes apart: false means the setting has no getter, true means that it was asked and gave
// nothing.
Json SettingValueJson(const Setting& setting, std::optional<int> value)
{
    Json json = Json::object();
    json["name"] = setting.name;
    json["help"] = setting.help;
    json["kind"] = KindName(setting.kind);
    json["maximum"] = setting.maximum;
    json["readable"] = setting.get != nullptr;
    json["answered"] = value.has_value();
    json["value"] = value ? SettingJson(setting, *value) : Json();
    json["text"] = value ? Json(FormatSettingValue(setting, *value)) : Json();
    return json;
}

} // namespace

int DeviceOf(const std::string& text)
{
    auto index = ParseNumber(text, KELVARA_MAX_DEVICES - 1);
    // The first character must be a digit, whatever other forms ParseNumber may accept.
    if (!index || text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
        throw BadRequest("device: give an index 0.." + std::to_string(KELVARA_MAX_DEVICES - 1));
    }
    return static_cast<int>(*index);
}

int DeviceOf(const Json& body)
{
    // The order matters: indexing a const object by a key it lacks is undefined, so `contains` has
    // to come first. The type test refuses -1, 1.5 and "3" before the range is looked at.
    if (!body.is_object() || !body.contains("device") || !body["device"].is_number_unsigned() ||
        body["device"].get<unsigned>() >= KELVARA_MAX_DEVICES) {
        throw BadRequest("device: give an index 0.." + std::to_string(KELVARA_MAX_DEVICES - 1));
    }
    return body["device"].get<int>();
}

// The caller must already hold commands_; this does not lock, and the mutex is not recursive, so
// locking here would deadlock. The record is returned as a copy. A controller the page does not
// show gets the same error as one that does not exist.
_DeviceInfo ViewApi::Controller(int device)
{
    for (const _DeviceInfo& held : session_.Devices()) {
        if (held.deviceIndex == device && Shows(FieldText(held.devicePath))) {
            // Held but not usable: the session's own explanation becomes the message.
            if (auto problem = session_.OpenProblem(held)) {
                throw NoController(*problem);
            }
            return held;
        }
    }
    throw NoController("no controller " + std::to_string(device));
}

Json ViewApi::Controllers()
{
    std::lock_guard lock(commands_);
    Json list = Json::array();
    // Controllers with an open problem are listed here too, although Controller() refuses them
    // when they are asked for by index.
    for (const _DeviceInfo& device : session_.Devices()) {
        if (Shows(FieldText(device.devicePath))) {
            list.push_back(DeviceJson(device, session_.NodeOf(device)));
        }
    }
    Json json = JsonObject("controllers");
    json["controllers"] = list;
    return json;
}

Json ViewApi::Info(int index)
{
    std::lock_guard lock(commands_);
    const _DeviceInfo device = Controller(index);
    Json json = JsonObject("info");
    json["device"] = index;
    json["controller"] = DeviceJson(device, session_.NodeOf(device));
    AddIdentityJson(json, AskIdentity(session_, device));
    return json;
}

Json ViewApi::Settings(int index)
{
    std::lock_guard lock(commands_);
    SettingTarget target{session_, Controller(index)};
    Json list = Json::array();
    for (const Setting& setting : AllSettings()) {
        std::optional<int> value;
        // Left empty for a setting that can only be written, so the page still lists it.
        if (setting.get != nullptr) {
            value = setting.get(target);
        }
        list.push_back(SettingValueJson(setting, value));
    }
    Json json = JsonObject("setting_list");
    json["device"] = index;
    json["settings"] = list;
    return json;
}

// Checks the whole body before taking commands_, so a bad request neither waits for a running test
// nor reaches a controller. A refused change does not throw: "acknowledged" is then false, and the
// setting is still read back where it has a getter.
Json ViewApi::ChangeSetting(const Json& body)
{
    const int index = DeviceOf(body);
    if (!body.contains("name") || !body["name"].is_string()) {
        throw BadRequest("name: give a setting's name");
    }
    const Setting* setting = FindSetting(body["name"].get<std::string>());
    if (setting == nullptr) {
        throw BadRequest("name: the settings are " + SettingNames());
    }
    if (!body.contains("value") || !body["value"].is_string()) {
        throw BadRequest("value: give the value as text");
    }
    auto value = ParseSettingValue(*setting, body["value"].get<std::string>());
    if (!value) {
        throw BadRequest(std::string("value: not a value of ") + setting->name);
    }
    std::lock_guard lock(commands_);
    SettingTarget target{session_, Controller(index)};
    const bool acknowledged = setting->set(target, *value);
    std::optional<int> readBack;
    if (setting->get != nullptr) {
        // The getter works from the record in `target`, so the record is refreshed after the
        // change and before the reading. The JSON then holds what the getter returned and not the
        // value requested, and the page can compare the two.
        target.device = session_.Refresh(target.device);
        readBack = setting->get(target);
    }
    Json json = JsonObject("setting_changed");
    json["device"] = index;
    json["acknowledged"] = acknowledged;
    json["setting"] = SettingValueJson(*setting, readBack);
    return json;
}

Json ViewApi::EdgeJson(int device, const _EdgeADCData& edge) const
{
    // JudgeEdge needs somewhere to put its readings; only its JSON is used here.
    std::vector<Reading> readings;
    return JudgeEdge(device, edge, limits_, readings).json;
}

Json ViewApi::TestValuesJson(int device, const _TotalTestValue& total) const
{
    const ValueChecks checks(limits_);
    Json json = JsonObject("test_values");
    json["device"] = device;
    Json list = Json::array();
    bool pass = true;
    std::vector<Reading> readings;
    // Three types with a first and a second value each give six entries, in that order.
    for (const _AllTestValue* all : {&total.type0, &total.type1, &total.type2}) {
        for (const _TestValue* value : {&all->first, &all->second}) {
            Json entry = TestValueJson(*value);
            // The judgement stands left of `&&` so that it runs for each value. With `pass` on the
            // left, a failure in the second value would short-circuit and leave the other four
            // unjudged.
            pass = JudgeTestValue(*value, checks, entry, readings) && pass;
            list.push_back(entry);
        }
    }
    json["values"] = list;
    json["verdict"] = VerdictName(pass);
    return json;
}

Json ViewApi::RunTests(const Json& body)
{
    const int index = DeviceOf(body);
    // Held over all three tests, so no other request's command comes between them.
    std::lock_guard lock(commands_);
    const _DeviceInfo device = Controller(index);
    KelvaraTest& tests = session_.Tests();
    const int timeout = session_.Timeout();
    Json json = JsonObject("factory_tests");
    json["device"] = index;

    _TestDataParam param{};
    const bool totalAnswered = tests.GetTestTotal(device, &param, timeout);
    if (totalAnswered) {
        // The controller reports valueCount, so it is capped at the array's capacity before it is
        // used as a length. "value_count" still shows the number as reported and may be larger
        // than the list.
        const std::size_t count =
            std::min<std::size_t>(param.valueCount, KELVARA_TEST_VALUE_CAPACITY);
        json["total"] = {
            {"value_count", param.valueCount},
            {"values", std::vector<std::uint32_t>(param.values, param.values + count)}};
    } else {
        json["total"] = nullptr;
    }
    _EdgeADCData edge{};
    // No answer is stored as null. The verdict below tests for null before it reads ["verdict"],
    // because indexing a null value by key would turn it into an object and change the result sent
    // to the page.
    json["edge"] = tests.GetEdgeADC(device, &edge, timeout) ? EdgeJson(index, edge) : Json();
    _TotalTestValue total{};
    json["values"] =
        tests.GetTotalTestValue(device, &total, timeout) ? TestValuesJson(index, total) : Json();
    // A test that got no answer fails too.
    const bool pass = totalAnswered && !json["edge"].is_null() &&
                      json["edge"]["verdict"] == "pass" && !json["values"].is_null() &&
                      json["values"]["verdict"] == "pass";
    json["verdict"] = VerdictName(pass);
    return json;
}

Json ViewApi::ReadSignal(const Json& body)
{
    const int index = DeviceOf(body);
    if (!body.contains("selector") || !body["selector"].is_number_unsigned() ||
        (body["selector"].get<unsigned>() != kXSignal &&
         body["selector"].get<unsigned>() != kYSignal)) {
        throw BadRequest("selector: 0 (X axis) or 1 (Y axis)");
    }
    const int selector = body["selector"].get<int>();
    std::lock_guard lock(commands_);
    const _DeviceInfo device = Controller(index);
    const int timeout = session_.Timeout();
    int x = 0;
    int y = 0;
    // Without totals there is no length to read. The answer is an empty, incomplete signal with a
    // failing verdict, not an exception, so the page gets a normal "test_signal" object.
    if (!session_.Library().GetLedTotal(device, x, y, timeout)) {
        Json json = JsonObject("test_signal");
        json["device"] = index;
        json["selector"] = selector;
        json["start"] = 0;
        json["count"] = 0;
        json["complete"] = false;
        json["values"] = Json::array();
        json["failed"] = 0;
        json["verdict"] = VerdictName(false);
        return json;
    }
    // The totals come from the controller: no more than the positions there are.
    const auto count = std::min(static_cast<std::size_t>(std::max(selector == kXSignal ? x : y, 0)),
                                kSignalPositions);
    // `count` is now between 0 and 65536: a total of -1 became 0 and one of 70000 became 65536.
    // The lambda captures locals by reference, so it must not outlive this call.
    ChunkReader read = [&](std::uint8_t* buffer, unsigned start, int wanted) {
        return session_.Tests().GetTestSignalData(device, buffer, selector, start, wanted, timeout);
    };
    // The qualifier is needed: inside this class, a plain ReadSignal names the member function and
    // hides the free one.
    const SignalRead signal = tool::ReadSignal(read, 0, count);
    return JudgeSignal(index, selector, 0, count, signal, limits_.Find("signal", selector)).json;
}

} // namespace kelvara::tool::view
