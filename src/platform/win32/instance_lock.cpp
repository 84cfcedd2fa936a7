// The single-instance lock on Windows: a named mutex. Its handle is never
// closed; Windows removes the mutex with its last handle when the process ends.
#include <windows.h>

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace zentavo::platform {

namespace {
HANDLE g_instance_lock = nullptr;
}

LockResult take_instance_lock(const std::string& name) {
    // Not initially owned, default security (the handle is not inheritable).
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, win32::widen(name).c_str());
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {  // 183
        if (handle) ::CloseHandle(handle);
        return LockResult::held_elsewhere;
    }
    if (!handle) return LockResult::failed;
    if (!g_instance_lock) g_instance_lock = handle;
    return LockResult::acquired;
}

}  // namespace zentavo::platform
