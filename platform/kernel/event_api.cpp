// The kernel event calls. Failures are reported the kernel's way, with a
// result value and the calling thread's last error; nothing here throws.
#include <new>

#include "component/runtime_services.h"
#include "platform/kernel/handle_table.h"

using tonvel::kernel::HandleTable;
using tonvel::kernel::KernelEvent;

namespace {

constexpr DWORD kKnownEventFlags = CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET;

std::shared_ptr<KernelEvent> FindOrFail(HANDLE handle) {
    std::shared_ptr<KernelEvent> event = HandleTable::Instance().Find(handle);
    if (!event) SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace

extern "C" {

// Security attributes and the access mask mean nothing without other processes;
// they are accepted and ignored.
HANDLE CreateEventExW(void* /*attributes*/, const char16* name, DWORD flags,
                      DWORD /*desiredAccess*/) {
    if (name || (flags & ~kKnownEventFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);  // named events would need a namespace
        return nullptr;
    }
    try {
        HANDLE handle = HandleTable::Instance().Add(std::make_shared<KernelEvent>(
            (flags & CREATE_EVENT_MANUAL_RESET) != 0, (flags & CREATE_EVENT_INITIAL_SET) != 0));
        SetLastError(0);
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

bool SetEvent(HANDLE event) {
    std::shared_ptr<KernelEvent> object = FindOrFail(event);
    if (!object) return false;
    object->Set();
    return true;
}

bool ResetEvent(HANDLE event) {
    std::shared_ptr<KernelEvent> object = FindOrFail(event);
    if (!object) return false;
    object->Reset();
    return true;
}

// Nothing queues asynchronous calls to a thread here, so an alertable wait is a
// plain wait.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, bool /*alertable*/) {
    std::shared_ptr<KernelEvent> object = FindOrFail(handle);
    if (!object) return WAIT_FAILED;
    try {
        return object->Wait(milliseconds);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
}

bool CloseHandle(HANDLE handle) {
    if (HandleTable::Instance().Remove(handle)) return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

}  // extern "C"
