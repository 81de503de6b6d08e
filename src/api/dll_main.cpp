// The entry point Windows requires of a DLL. The library keeps no
// per-process or per-thread state that needs it, so every notification
// succeeds and does nothing.
#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
