// What only the loadable module has: the "main" alias of the entry and the Windows load entry.
#include "Entry.h"

#if defined(_WIN32)
// "main" is exported from the module definition file, as an alias of VSTPluginMain.

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

#else
// Older hosts look for "main"; C++ reserves the name, so the symbol is given by label.
extern "C" CORVANE_EXPORT vst::AEffect* corvaneMainEntry(
    vst::audioMasterCallback audioMaster) __asm__("main");
extern "C" vst::AEffect* corvaneMainEntry(vst::audioMasterCallback audioMaster) {
    return VSTPluginMain(audioMaster);
}
#endif
