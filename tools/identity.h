// What a controller tells of itself when asked: product model, unique
// identifier, LED totals, points reported and touch format. `kelvara info`
// and the view ask the same questions in the same order.
#pragma once

#include "json_output.h"
#include "session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::tool {

struct Identity {
    std::optional<std::string> productModel;
    std::optional<std::vector<std::uint8_t>> uniqueId;
    std::optional<std::pair<int, int>> leds;
    int maxPoints = 0;
    int formatSlot1 = 0;
    int formatSlot2 = 0;

    bool AnyAnswer() const { return productModel || uniqueId || leds; }
};

Identity AskIdentity(Session& session, const _DeviceInfo& device);

// Adds "product_model", "unique_id", "leds", "points_reported" and
// "touch_format" to `json`, each null that got no answer.
void AddIdentityJson(Json& json, const Identity& identity);

} // namespace kelvara::tool
