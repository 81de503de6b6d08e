/**
 * @file kelvara/simulator.h
 * @brief Kelvara's simulator: test touch applications without hardware.
 *
 * @verbatim
 - <kelvara/sim/hid_system.h>: the simulated HID system with virtual
   devices, report injection, recorded writes and fault injection.
 - <kelvara/sim/touch_frames.h>: touch frames and gestures as the
   controller's input reports.
 - <kelvara/sim/controller.h>: a virtual controller whose firmware answers
   the vendor commands and plays gestures, and waits for the library.
 - <kelvara/sim/recording.h>: recordings of a controller's traffic, their
   file format and the recorder.
 - <kelvara/sim/replay.h>: a virtual controller that plays a recording.

 Link Kelvara::kelvara_sim beside Kelvara::kelvara.
 @endverbatim
 */
#ifndef KELVARA_SIMULATOR_H
#define KELVARA_SIMULATOR_H

#include <kelvara/sim/hid_system.h>

#if __has_include(<kelvara/sim/touch_frames.h>)
#include <kelvara/sim/touch_frames.h>
#endif
#if __has_include(<kelvara/sim/controller.h>)
#include <kelvara/sim/controller.h>
#endif
#if __has_include(<kelvara/sim/replay.h>)
#include <kelvara/sim/recording.h>
#include <kelvara/sim/replay.h>
#endif

#endif // KELVARA_SIMULATOR_H
