#include "view_api.h"

#include "device_text.h"
#include "hex.h"
#include "identity.h"
#include "settings.h"
#include "signal_reader.h"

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
    return "number";
}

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

Json LimitJson(const std::optional<Limit>& limit)
{
    return limit ? Json{{"min", limit->min}, {"max", limit->max}} : Json();
}

// "pass", "fail", or null without a limit; `pass` turns false on a fail.
Json Judge(const std::optional<Limit>& limit, long long reading, bool& pass)
{
    if (!limit) {
        return Json();
    }
    pass = pass && limit->Holds(reading);
    return VerdictName(limit->Holds(reading));
}

} // namespace

int DeviceOf(const std::string& text)
{
    auto index = ParseNumber(text, KELVARA_MAX_DEVICES - 1);
    if (!index || text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
        throw BadRequest("device: give an index 0.." + std::to_string(KELVARA_MAX_DEVICES - 1));
    }
    return static_cast<int>(*index);
}

int DeviceOf(const Json& body)
{
    if (!body.is_object() || !body.contains("device") || !body["device"].is_number_unsigned() ||
        body["device"].get<unsigned>() >= KELVARA_MAX_DEVICES) {
        throw BadRequest("device: give an index 0.." + std::to_string(KELVARA_MAX_DEVICES - 1));
    }
    return body["device"].get<int>();
}

_DeviceInfo ViewApi::Controller(int device)
{
    for (const _DeviceInfo& held : session_.Devices()) {
        if (held.deviceIndex == device && Shows(FieldText(held.devicePath))) {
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
    Json json = JsonObject("test_edge");
    json["device"] = device;
    Json limits = Json::array();
    Json verdicts = Json::array();
    bool pass = true;
    for (std::size_t i = 0; i < std::size(edge.adc); ++i) {
        const auto limit = limits_.Find("edge", static_cast<int>(i));
        limits.push_back(LimitJson(limit));
        verdicts.push_back(Judge(limit, edge.adc[i], pass));
    }
    json["values"] = std::vector<std::uint8_t>(std::begin(edge.adc), std::end(edge.adc));
    json["limits"] = limits;
    json["verdicts"] = verdicts;
    json["verdict"] = VerdictName(pass);
    return json;
}

Json ViewApi::TestValuesJson(int device, const _TotalTestValue& total) const
{
    const auto value0 = limits_.Find("value0");
    const auto value1 = limits_.Find("value1");
    const auto groupA = limits_.Find("group_a");
    const auto groupB = limits_.Find("group_b");
    Json json = JsonObject("test_values");
    json["device"] = device;
    Json list = Json::array();
    bool pass = true;
    for (const _AllTestValue* all : {&total.type0, &total.type1, &total.type2}) {
        for (const _TestValue* value : {&all->first, &all->second}) {
            Json entry = Json{{"test_type", static_cast<int>(value->testType)},
                              {"flag", value->flag},
                              {"value0", value->value0},
                              {"value1", value->value1},
                              {"group_a", std::vector<std::int32_t>(std::begin(value->groupA),
                                                                    std::end(value->groupA))},
                              {"group_b", std::vector<std::int32_t>(std::begin(value->groupB),
                                                                    std::end(value->groupB))}};
            Json verdicts{{"value0", Judge(value0, value->value0, pass)},
                          {"value1", Judge(value1, value->value1, pass)}};
            for (auto [name, group, limit] :
                 {std::tuple{"group_a", std::span<const std::int32_t>(value->groupA), groupA},
                  std::tuple{"group_b", std::span<const std::int32_t>(value->groupB), groupB}}) {
                Json judged = Json::array();
                for (std::int32_t reading : group) {
                    judged.push_back(Judge(limit, reading, pass));
                }
                verdicts[name] = judged;
            }
            entry["verdicts"] = verdicts;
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
    std::lock_guard lock(commands_);
    const _DeviceInfo device = Controller(index);
    KelvaraTest& tests = session_.Tests();
    const int timeout = session_.Timeout();
    Json json = JsonObject("factory_tests");
    json["device"] = index;

    _TestDataParam param{};
    const bool totalAnswered = tests.GetTestTotal(device, &param, timeout);
    if (totalAnswered) {
        const std::size_t count =
            std::min<std::size_t>(param.valueCount, KELVARA_TEST_VALUE_CAPACITY);
        json["total"] = {
            {"value_count", param.valueCount},
            {"values", std::vector<std::uint32_t>(param.values, param.values + count)}};
    } else {
        json["total"] = nullptr;
    }
    _EdgeADCData edge{};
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
    Json json = JsonObject("test_signal");
    json["device"] = index;
    json["selector"] = selector;
    if (!session_.Library().GetLedTotal(device, x, y, timeout)) {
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
    ChunkReader read = [&](std::uint8_t* buffer, unsigned start, int wanted) {
        return session_.Tests().GetTestSignalData(device, buffer, selector, start, wanted, timeout);
    };
    const SignalRead signal = tool::ReadSignal(read, 0, count);
    json["start"] = 0;
    json["count"] = signal.data.size();
    json["asked"] = count;
    json["complete"] = signal.complete;
    json["values"] = signal.data;
    const std::optional<Limit> limit = limits_.Find("signal", selector);
    bool pass = signal.complete;
    Json verdicts = Json::array();
    std::size_t failed = 0;
    for (std::uint8_t reading : signal.data) {
        bool holds = true;
        verdicts.push_back(Judge(limit, reading, holds));
        failed += holds ? 0 : 1;
    }
    if (limit) {
        json["limit"] = LimitJson(limit);
        json["verdicts"] = verdicts;
    }
    json["failed"] = failed;
    json["verdict"] = VerdictName(pass && failed == 0);
    return json;
}

} // namespace kelvara::tool::view
