// The flat layer's lifecycle: one Kelvara and one KelvaraTest object between
// InitTouch and ExitTouch.
#include "api/library_state.h"

using kelvara::flatFacade;
using kelvara::flatTestFacade;

extern "C" {

// Objects that already exist are reused, so a second call without ExitTouch creates nothing new
// but still runs the member InitTouch again.
KELVARA_API int InitTouch(_DeviceInfo* devices, int count,
                          TouchPointDataCallback touchPointCallback,
                          HotplugDevInfoCallback hotplugCallback, void* userData)
{
    if (flatFacade.load() == nullptr)
        flatFacade.store(new Kelvara());
    if (flatTestFacade.load() == nullptr)
        flatTestFacade.store(new KelvaraTest());
    // Both objects are published before this call hands over the callbacks, so flat functions
    // already find a facade by then.
    return flatFacade.load()->InitTouch(devices, count, touchPointCallback, hotplugCallback,
                                        userData);
}

// Ends the flat layer; a repeated call deletes null, which does nothing.
KELVARA_API void ExitTouch(void)
{
    // Exchanging before deleting makes later flat calls see null while the destructor shuts the
    // manager down.
    delete flatFacade.exchange(nullptr);
    delete flatTestFacade.exchange(nullptr);
}

// A compile-time constant, so it needs no InitTouch.
KELVARA_API unsigned int GetKelvaraVersion(void) { return KELVARA_VERSION; }

} // extern "C"
