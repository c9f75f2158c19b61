// The in-process tests create instances through the entry compiled into them.
#include "Entry.h"
#include "TestHost.h"

vst::VstPluginMainProc testhost::defaultEntry() {
    return VSTPluginMain;
}
