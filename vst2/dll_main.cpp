// Windows load entry: keeps the module handle and does nothing else, since it
// runs under the loader lock.
#if defined(_WIN32)
#include <windows.h>

void* hInstance = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) {
        hInstance = module;
    }
    return TRUE;
}
#endif
