// Small facts about the process and the system, and registry reads: Windows version.
#include <malloc.h>
#include <windows.h>

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace zentavo::platform {

using win32::narrow;
using win32::widen;

const char* executable_name() { return "Zentavo.exe"; }

char path_separator() { return '\\'; }

long long current_pid() { return static_cast<long long>(::GetCurrentProcessId()); }

// _heapmin returns unused heap memory to the system.
void release_free_memory() { ::_heapmin(); }

std::optional<std::string> environment(const std::string& name) {
    const std::wstring wname = widen(name);
    ::SetLastError(ERROR_SUCCESS);  // an empty value also reads as 0 characters
    // With no buffer the call returns the size needed including the terminator, or 0 for both a
    // missing and an empty variable; the last error, cleared beforehand, tells them apart.
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    // The second call returns the length without the terminator, so the resize drops it: "abc" is
    // sized 4, then 3.
    n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
}

bool is_file(const std::string& path) {
    DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::string> registry_default_value(RegistryRoot root, const std::string& key) {
    HKEY hive = root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const std::wstring wkey = widen(key);
    // REG_SZ, and REG_EXPAND_SZ with its variables expanded.
    const DWORD flags = RRF_RT_REG_SZ;
    DWORD size = 0;
    if (::RegGetValueW(hive, wkey.c_str(), nullptr, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    // The reported size is in bytes including the terminator; the buffer gets one wide character
    // more, and its full byte size is passed back in.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegGetValueW(hive, wkey.c_str(), nullptr, flags, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second call sets size to the bytes written, terminators included, so trailing nulls are
    // stripped after the resize.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return narrow(value);
}

}  // namespace zentavo::platform
