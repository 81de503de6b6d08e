// Ctrl-C and SIGTERM end a stream gracefully. The handler only sets a flag
// that the main loop polls between events; a second signal ends the
// process at once.
#pragma once

namespace kelvara::tool {

void CatchStopSignals();
bool StopRequested();

} // namespace kelvara::tool
