#include "component/runtime_services.h"

namespace {
thread_local DWORD t_lastError = 0;
}

extern "C" {

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}

}  // extern "C"
