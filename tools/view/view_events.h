// The library's events as the view's page receives them: one JSON object
// per touch frame, arrival and removal.
#pragma once

#include "events.h"

#include <optional>
#include <string>

namespace kelvara::tool::view {

struct PageEvent {
    std::string json;
    // A frame whose contacts only move: the next frame makes it stale.
    bool onlyMoves = false;
};

// Nothing for events the page does not show (raw reports).
std::optional<PageEvent> PageEventOf(const Event& event);

} // namespace kelvara::tool::view
