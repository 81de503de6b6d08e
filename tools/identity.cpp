/*
 * Asks a controller a fixed series of questions and writes the answers as JSON. Each question
 * stands alone: one without an answer leaves its optional empty and the rest are still asked.
 */
#include "identity.h"

#include "device_text.h"
#include "hex.h"

#include <array>

namespace kelvara::tool {

namespace {

constexpr int kReplyCapacity = KELVARA_REPORT_SIZE;

} // namespace

Identity AskIdentity(Session& session, const _DeviceInfo& device)
{
    ToolKelvara& library = session.Library();
    const int timeout = session.Timeout();
    Identity identity;
    std::array<char, kReplyCapacity> model{};
    if (library.GetProductModel(device, model.data(), static_cast<int>(model.size()), timeout) >
        0) {
        // FieldText stops at the first zero byte, and at the buffer's end if there is none.
        identity.productModel = FieldText(model.data(), model.size());
    }
    std::array<unsigned char, kReplyCapacity> id{};
    const int idLength =
        library.GetUniqueID(device, id.data(), static_cast<int>(id.size()), timeout);
    if (idLength > 0) {
        // Takes the returned length, not the first zero, as the end, because an identifier is
        // binary and may contain zero bytes.
        identity.uniqueId = std::vector<std::uint8_t>(id.begin(), id.begin() + idLength);
    }
    int x = 0;
    int y = 0;
    if (library.GetLedTotal(device, x, y, timeout)) {
        identity.leds = std::make_pair(x, y);
    }
    // This and the two formats are stored just as returned, so unlike the optionals they carry no
    // separate mark for a missing answer.
    identity.maxPoints = library.GetMaxPointNumber(device);
    identity.formatSlot1 = library.GetTouchFormat(device, KELVARA_SLOT_1, timeout);
    identity.formatSlot2 = library.GetTouchFormat(device, KELVARA_SLOT_2, timeout);
    return identity;
}

void AddIdentityJson(Json& json, const Identity& identity)
{
    // The key is written either way, with null for no answer, so readers find the same keys for
    // every controller.
    json["product_model"] = identity.productModel ? Json(*identity.productModel) : Json();
    json["unique_id"] = identity.uniqueId ? Json(FormatHex(*identity.uniqueId)) : Json();
    json["leds"] =
        identity.leds ? Json{{"x", identity.leds->first}, {"y", identity.leds->second}} : Json();
    json["points_reported"] = identity.maxPoints;
    json["touch_format"] = {{"slot1", identity.formatSlot1}, {"slot2", identity.formatSlot2}};
}

} // namespace kelvara::tool
