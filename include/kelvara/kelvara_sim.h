/**
 * @file kelvara/kelvara_sim.h
 * @brief The simulator for C and other languages (Python's ctypes):
 * virtual controllers, gestures and recordings behind plain C functions.
 *
 * @verbatim
   kelvara_sim_install();                          before the first InitTouch
   kelvara_sim_controller* c = kelvara_sim_add_controller(NULL);
   InitTouch(...);                                 the library finds it
   kelvara_sim_wait_arrival(c, 5000);
   kelvara_sim_tap(c, 0, 1200, 800);
   kelvara_sim_wait_delivered(c, 5000);            the library has read it all
   kelvara_sim_free(c);                            unplugs it

 Link the kelvara_simulator library beside kelvara. Functions that can
 fail return 0 (or NULL) and leave the reason in kelvara_sim_last_error().
 The library starts once per process: install the simulator before the
 first InitTouch, and run each test that starts the library in a process
 of its own. Thread-safe.
 @endverbatim
 */
#ifndef KELVARA_KELVARA_SIM_H
#define KELVARA_KELVARA_SIM_H

#if defined(_WIN32)
#if defined(KELVARA_SIM_C_BUILDING)
#define KELVARA_SIM_C_API __declspec(dllexport)
#else
#define KELVARA_SIM_C_API __declspec(dllimport)
#endif
#else
#define KELVARA_SIM_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A virtual controller plugged into the simulator. */
typedef struct kelvara_sim_controller kelvara_sim_controller;

/** Why the last call on this thread that failed did; "" when none has. */
KELVARA_SIM_C_API const char* kelvara_sim_last_error(void);

/** Installs the simulated HID system in place of the platform's. 1 when it
 * is installed (also by an earlier call), 0 when the library has already
 * started with another. */
KELVARA_SIM_C_API int kelvara_sim_install(void);

/** Plugs in a virtual controller with the given serial number (NULL: one
 * of its own, distinct from the others'). NULL when the simulator is not
 * installed. */
KELVARA_SIM_C_API kelvara_sim_controller* kelvara_sim_add_controller(const char* serial_number);

/** Plugs in a controller that plays the recording file at `path` (made by
 * `kelvara record`): `speed` 1 the recorded pace, 0 as fast as the library
 * reads. Its recorded answers answer the library's commands. NULL when the
 * file cannot be read or is malformed (the reason names the line). */
KELVARA_SIM_C_API kelvara_sim_controller* kelvara_sim_add_recording(const char* path, double speed);

/** Starts playing the recording of a controller from
 * kelvara_sim_add_recording; 0 for any other controller. */
KELVARA_SIM_C_API int kelvara_sim_play_recording(kelvara_sim_controller* controller);

/** Gestures, sent at once; 0 for a NULL controller or a contact id over 31. */
KELVARA_SIM_C_API int kelvara_sim_tap(kelvara_sim_controller* controller, int contact_id, int x,
                                      int y);
/** One finger down at (x0, y0), `steps` moves to (x1, y1), lifted there. */
KELVARA_SIM_C_API int kelvara_sim_drag(kelvara_sim_controller* controller, int contact_id, int x0,
                                       int y0, int x1, int y1, int steps);

/** Waits, each at most `timeout_ms`: 1 when it happened, 0 when not. */
/** The library has found the controller (its start-up handshake is over). */
KELVARA_SIM_C_API int kelvara_sim_wait_arrival(kelvara_sim_controller* controller, int timeout_ms);
/** The library has let the controller go. */
KELVARA_SIM_C_API int kelvara_sim_wait_removal(kelvara_sim_controller* controller, int timeout_ms);
/** The library has read `count` reports from the controller's input. */
KELVARA_SIM_C_API int kelvara_sim_wait_reports_read(kelvara_sim_controller* controller,
                                                    unsigned long long count, int timeout_ms);
/** The library has read everything sent so far and the input path is quiet. */
KELVARA_SIM_C_API int kelvara_sim_wait_delivered(kelvara_sim_controller* controller,
                                                 int timeout_ms);
/** A recording has been played to its end and read by the library. */
KELVARA_SIM_C_API int kelvara_sim_wait_played(kelvara_sim_controller* controller, int timeout_ms);

/** Unplugs the controller; it stays valid until freed. */
KELVARA_SIM_C_API void kelvara_sim_unplug(kelvara_sim_controller* controller);
/** Unplugs and frees the controller; NULL is ignored. */
KELVARA_SIM_C_API void kelvara_sim_free(kelvara_sim_controller* controller);

#ifdef __cplusplus
}
#endif

#endif /* KELVARA_KELVARA_SIM_H */
