// The process-wide pointers behind the facades and the flat layer.
#pragma once

#include "manager/touch_manager.h"

#include <kelvara/kelvara.h>

#include <atomic>

namespace kelvara {

// The one manager: created by the first facade construction, never freed.
extern std::atomic<TouchManager*> managerInstance;
// What Kelvara members use; equals managerInstance once set.
extern std::atomic<TouchManager*> facadeManager;
// What KelvaraTest members use; equals managerInstance once set.
extern std::atomic<TouchManager*> testFacadeManager;
// The flat layer's objects, between InitTouch and ExitTouch.
extern std::atomic<Kelvara*> flatFacade;
extern std::atomic<KelvaraTest*> flatTestFacade;

// Creates the manager on first use. Not guarded against two first
// constructions on two threads at once, as the facades document.
TouchManager& EnsureManager();

} // namespace kelvara
