// The load and unload notification: the library has no state to set up or
// tear down, so every reason is answered with success and nothing else.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
