// Detached processes on Windows: CreateProcessW without inherited handles, the
// command line quoted so that the program's argv comes out as given.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace zentavo::platform {

using win32::widen;

namespace {

// One argument in the form the C runtime's argv parser reads back unchanged.
std::wstring quote_argument(const std::wstring& arg) {
    // An argument without space, tab, newline, vertical tab or quote passes unchanged; an empty
    // one is still quoted, since it would otherwise vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // backslashes counts the run not yet written, since their meaning depends on what follows
    // them.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // A run before a quote is doubled and one more escapes the quote itself: a\"b becomes
            // a\\\"b, which the parser reads back as a\"b.
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(c);
            backslashes = 0;
        } else {
            // Backslashes not followed by a quote are literal to the parser.
            out.append(backslashes, L'\\');
            out.push_back(c);
            backslashes = 0;
        }
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// A return of 0, or of MAX_PATH or more (buffer too small), falls back to the bare file name.
std::wstring system_program(const wchar_t* file) {
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return file;
    return std::wstring(dir, n) + L"\\" + file;
}

void create_process(const std::wstring& application, const std::wstring& program_word,
                    const std::vector<std::string>& args, const StartOptions& options) {
    std::wstring command = quote_argument(program_word);
    for (const auto& a : args) command += L" " + quote_argument(widen(a));
    // CreateProcessW may write into the command line, so it gets a writable, null-terminated copy.
    std::vector<wchar_t> buffer(command.begin(), command.end());
    buffer.push_back(L'\0');
    const std::wstring dir = widen(options.working_dir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A process group of its own keeps Ctrl+C meant for this console away from the child.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
    if (options.hidden) flags |= CREATE_NO_WINDOW;
    // A null application makes CreateProcessW take and search for the program from the command
    // line's first word.
    if (!::CreateProcessW(application.empty() ? nullptr : application.c_str(), buffer.data(), nullptr, nullptr,
                          FALSE /* inherit no handles */, flags, nullptr, dir.empty() ? nullptr : dir.c_str(), &si,
                          &pi))
        throw StartError(win32::error_text(::GetLastError()));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
}

}  // namespace

// The program goes through CreateProcessW's own search of the first word.
void start_detached(const std::string& program, const std::vector<std::string>& args, const StartOptions& options) {
    if (program.empty()) throw StartError("no program given");
    create_process(std::wstring(), widen(program), args, options);
}

void start_script(const std::string& script, const std::string& working_dir) {
    // cmd from the system directory, never one lying in the working directory.
    create_process(system_program(L"cmd.exe"), L"cmd", {"/c", script}, StartOptions{working_dir, true});
}

// ShellExecuteW signals success with a value above 32 and failure with a code at or below 32.
bool open_default_browser(const std::string& url) {
    HINSTANCE result = ::ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace zentavo::platform
