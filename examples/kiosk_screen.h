// The touch logic of a kiosk: a screen of buttons, each a rectangle in the
// controller's coordinates (0..KELVARA_COORDINATE_MAX). A button is pressed
// when a contact goes down on it and lifts on it, as a finger tap; the
// screen counts the presses. Only the first contact counts: a second finger
// on the screen is ignored, so a leaning hand does not press buttons.
#pragma once

#include <kelvara/kelvara.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kiosk {

struct Button {
    std::string name;
    int left, top, right, bottom; // right and bottom excluded
};

class Screen {
public:
    explicit Screen(std::vector<Button> buttons);

    // Feeds one touch frame (the touch-point callback's arguments).
    void OnFrame(const _TouchPointData* slots, int slotCount);

    int Presses(const std::string& button) const;
    int TotalPresses() const;

private:
    const Button* ButtonAt(int x, int y) const;

    std::vector<Button> buttons_;
    mutable std::mutex mutex_;
    std::optional<int> trackedContact_;
    const Button* downOn_ = nullptr;
    std::map<std::string, int> presses_;
};

// Sets a controller up for a kiosk: single touch, no right click (a held
// finger must not turn into a right click), touch on. False when the
// controller did not acknowledge each.
bool ConfigureForKiosk(Kelvara& kelvara, const _DeviceInfo& controller, int timeout);

} // namespace kiosk
