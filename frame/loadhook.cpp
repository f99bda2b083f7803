// The library's load hook. The noise table is a compile-time constant, so
// there is nothing to build at load time: the hook only reports success, for
// every notification, and loading never fails.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
