#include "platform/kernel/handle_table.h"

namespace tonvel::kernel {

HandleTable& HandleTable::Instance() {
    // Never destroyed: work-item threads still running at exit may wait on events.
    static HandleTable* instance = new HandleTable;
    return *instance;
}

HANDLE HandleTable::Add(std::shared_ptr<KernelEvent> event) {
    std::lock_guard lock(mutex_);
    std::uintptr_t value = nextValue_;
    objects_.emplace(value, std::move(event));
    nextValue_ += 4;
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelEvent> HandleTable::Find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == objects_.end() ? nullptr : found->second;
}

bool HandleTable::Remove(HANDLE handle) {
    std::shared_ptr<KernelEvent> removed;  // dies after the lock is released
    std::lock_guard lock(mutex_);
    auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == objects_.end()) return false;
    removed = std::move(found->second);
    objects_.erase(found);
    return true;
}

}  // namespace tonvel::kernel
