/*
 * Turns touch frames into press counts: one contact is followed from down to up across frames, and
 * a mutex lets another thread read the counts meanwhile.
 */
#include "kiosk_screen.h"

#include <utility>

namespace kiosk {

Screen::Screen(std::vector<Button> buttons) : buttons_(std::move(buttons)) {}

const Button* Screen::ButtonAt(int x, int y) const
{
    // The first match wins where buttons overlap; with the example's halves, x = 16384 is tea, not
    // coffee.
    for (const Button& button : buttons_)
        if (x >= button.left && x < button.right && y >= button.top && y < button.bottom)
            return &button;
    return nullptr;
}

void Screen::OnFrame(const _TouchPointData* slots, int slotCount)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int id = 0; id < slotCount && id < KELVARA_MAX_CONTACTS; ++id) {
        const _TouchPointData& slot = slots[id];
        if (slot.state == KELVARA_STATE_DOWN && !trackedContact_) {
            trackedContact_ = id;
            downOn_ = ButtonAt(slot.x, slot.y);
        } else if (slot.state == KELVARA_STATE_UP && trackedContact_ == id) {
            // The null test matters: a contact that starts and ends outside all buttons would also
            // compare equal.
            if (downOn_ != nullptr && ButtonAt(slot.x, slot.y) == downOn_)
                ++presses_[downOn_->name];
            // Released even without a press, or no later contact could be tracked.
            trackedContact_.reset();
            downOn_ = nullptr;
        }
    }
}

int Screen::Presses(const std::string& button) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = presses_.find(button);
    return it == presses_.end() ? 0 : it->second;
}

int Screen::TotalPresses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    for (const auto& entry : presses_)
        total += entry.second;
    return total;
}

bool ConfigureForKiosk(Kelvara& kelvara, const _DeviceInfo& controller, int timeout)
{
    // Stops at the first failure, leaving earlier settings applied and later ones unsent.
    return kelvara.SetSingleTouchMode(controller, KELVARA_SLOT_BOTH, timeout) &&
           kelvara.DisableRightClick(controller, timeout) &&
           kelvara.EnableTouch(controller, KELVARA_SLOT_BOTH, timeout);
}

} // namespace kiosk
