/* The simulated controller behind the MSVC-ABI caller: a small DLL built
 * with mingw (the simulator is C++ of GCC's ABI) that installs it in
 * KelvaraDll before the caller's first InitTouch, and the firmware's values
 * the caller expects. Plain C, read by both compilers. */
#ifndef KELVARA_MSVC_CALLER_SIMULATED_CONTROLLER_H
#define KELVARA_MSVC_CALLER_SIMULATED_CONTROLLER_H

#if defined(KELVARA_SIM_HOST_BUILDING)
#define KELVARA_SIM_HOST_API __declspec(dllexport)
#else
#define KELVARA_SIM_HOST_API __declspec(dllimport)
#endif

#define SIM_MAX_POINTS 7
#define SIM_PRODUCT_MODEL "MSVC-ABI caller"
#define SIM_X_LEDS 0x0031
#define SIM_Y_LEDS 0x0022
#define SIM_SIGNAL_SELECTOR 1
#define SIM_SIGNAL_LENGTH 40 /* bytes 0x10, 0x11, ... */
#define SIM_EDGE_READINGS                                                                          \
    {                                                                                              \
        0x91, 0x82, 0x73, 0x64, 0x55                                                               \
    }
#define SIM_UNIQUE_ID                                                                              \
    {                                                                                              \
        0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17                                             \
    }
#define SIM_GAIN_BYTES 6

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the simulated HID system with one controller; 1 on success. */
KELVARA_SIM_HOST_API int SimStartController(void);
/* Plays a one-finger tap (contact 0) at x, y; 1 on success. */
KELVARA_SIM_HOST_API int SimTap(int x, int y);
/* Copies the data of the last gain command the controller received. */
KELVARA_SIM_HOST_API void SimLastGain(unsigned char* bytes);

#ifdef __cplusplus
}
#endif

#endif
