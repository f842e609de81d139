// The kernel and thread-pool services the engine relies on, under the names the
// target platform gives them. Engine code reaches the operating system only
// through this header; platform/ provides it on Linux.
#pragma once

#include <tonvel/rt_base.h>

using HANDLE = void*;
using DWORD = std::uint32_t;

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD CREATE_EVENT_MANUAL_RESET = 0x1;
inline constexpr DWORD CREATE_EVENT_INITIAL_SET = 0x2;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;

extern "C" {
// Kernel events. Only unnamed events exist here; a name is refused.
TONVEL_PLATFORM_API HANDLE CreateEventExW(void* attributes, const char16* name, DWORD flags,
                                          DWORD desiredAccess);
TONVEL_PLATFORM_API bool SetEvent(HANDLE event);
TONVEL_PLATFORM_API bool ResetEvent(HANDLE event);
// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT after `milliseconds` on the tick
// source (virtual when the host installed one), WAIT_FAILED for a bad handle.
TONVEL_PLATFORM_API DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, bool alertable);
TONVEL_PLATFORM_API bool CloseHandle(HANDLE handle);

// Milliseconds since system start.
TONVEL_PLATFORM_API std::uint64_t GetTickCount64();

// Per-thread last error of the kernel calls above.
TONVEL_PLATFORM_API DWORD GetLastError();
TONVEL_PLATFORM_API void SetLastError(DWORD error);

// Text for an attached debugger (the host can capture or echo it).
TONVEL_PLATFORM_API void OutputDebugStringW(const char16* text);
}

namespace Windows::System::Threading {

enum class WorkItemPriority : std::int32_t { Low = -1, Normal = 0, High = 1 };
enum class WorkItemOptions : std::uint32_t { None = 0, TimeSliced = 1 };

// The action a run returns; callers here release it at once and never await it.
struct IAsyncAction : IInspectable {
    TONVEL_IID(0x5A648006, 0x843A, 0x4DA9, 0x86, 0x5B, 0x9D, 0x26, 0xE5, 0xDF, 0xAD, 0x7B)
    virtual HRESULT get_Completed(bool* completed) = 0;
};

// The work item delegate.
struct IWorkItemHandler : IUnknown {
    TONVEL_IID(0x1D1A8B8B, 0xFA66, 0x414F, 0x9C, 0xBD, 0xB6, 0x5E, 0x39, 0x3C, 0x12, 0xBE)
    virtual HRESULT Invoke(IAsyncAction* operation) = 0;
};

}  // namespace Windows::System::Threading

extern "C" {
// Runs `handler` once on a pool thread, for as long as it needs. The pool holds
// its own reference to the handler until Invoke returns.
TONVEL_PLATFORM_API HRESULT
ThreadPoolRunAsync(Windows::System::Threading::IWorkItemHandler* handler,
                   Windows::System::Threading::WorkItemPriority priority,
                   Windows::System::Threading::WorkItemOptions options,
                   Windows::System::Threading::IAsyncAction** operation);
}
