// The entry notification of vork.dll. The library keeps no state between
// calls and starts no threads of its own before a run, so loading,
// unloading and thread start or end need no work: every reason succeeds.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
