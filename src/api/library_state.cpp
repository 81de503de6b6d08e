/*
 * Defines the pointers that the facades share and creates the manager behind them on first use.
 */
#include "api/library_state.h"

namespace kelvara {

std::atomic<TouchManager*> managerInstance{nullptr};
std::atomic<TouchManager*> facadeManager{nullptr};
std::atomic<TouchManager*> testFacadeManager{nullptr};
std::atomic<Kelvara*> flatFacade{nullptr};
std::atomic<KelvaraTest*> flatTestFacade{nullptr};

TouchManager& EnsureManager()
{
    TouchManager* manager = managerInstance.load(std::memory_order_acquire);
    if (manager == nullptr) {
        manager = new TouchManager();
        // Stored only after construction, so an acquire load that sees the pointer sees a finished
        // manager.
        managerInstance.store(manager, std::memory_order_release);
    }
    return *manager;
}

} // namespace kelvara
