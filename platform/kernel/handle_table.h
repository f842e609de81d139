// Kernel handles are keys into one process-wide table, never pointers: a bad or
// closed handle is simply not found, and a value is never handed out twice, so
// a stale handle cannot reach a newer object. The table holds shared ownership,
// so a wait in progress keeps its event alive after the handle is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "component/runtime_services.h"
#include "platform/kernel/kernel_event.h"

namespace tonvel::kernel {

class HandleTable {
public:
    static HandleTable& Instance();

    // Throws std::bad_alloc.
    HANDLE Add(std::shared_ptr<KernelEvent> event);
    // Null for a handle that is not open.
    std::shared_ptr<KernelEvent> Find(HANDLE handle);
    // The object leaves the table; false when the handle was not open.
    bool Remove(HANDLE handle);

private:
    HandleTable() = default;

    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelEvent>> objects_;
    // Multiples of four, well away from null and from the all-ones value.
    std::uintptr_t nextValue_ = 0x1000;
};

}  // namespace tonvel::kernel
