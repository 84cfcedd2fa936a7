#!/usr/bin/env bash
# Compiles the Windows implementation of the platform layer, and the apply
# script of the self-update that picks the batch file on Windows, with the
# MinGW-w64 cross compiler, so that they keep building although they cannot run here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++}"
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "check_win32: $cxx not found (Debian package g++-mingw-w64-x86-64; scripts/setup.sh installs it)" >&2
  exit 1
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
status=0
for src in "$root"/src/platform/*.cpp "$root"/src/platform/win32/*.cpp "$root"/src/selfupdate/apply_script.cpp; do
  [ -e "$src" ] || continue
  if "$cxx" -std=c++20 -Wall -Wextra -Werror -Wno-unused-parameter -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN \
       -I"$root/src" -c "$src" -o "$out/$(basename "$src").o"; then
    echo "ok      ${src#$root/}"
  else
    echo "FAILED  ${src#$root/}" >&2
    status=1
  fi
done
[ $status -eq 0 ] || exit $status

# Link a program that calls every function of the header, so that none lacks
# its Windows definition and every system library is named.
cat > "$out/all_functions.cpp" <<'CPP'
#include "platform/platform.hpp"
#include "selfupdate/apply_script.hpp"
using namespace zentavo::platform;
int main() {
    const std::string script = zentavo::self_update::script_text({current_pid()});
    const char* script_file = zentavo::self_update::script_name();
    const char* exe = executable_name();
    char sep = path_separator();
    long long pid = current_pid();
    auto env = environment("PATH");
    bool file = is_file("C:\\Windows\\notepad.exe");
    LockResult lock = take_instance_lock("Local\\Zentavo-0000000000000000");
    auto reg = registry_default_value(RegistryRoot::current_user, "SOFTWARE");
    try {
        start_detached("notepad.exe", {}, StartOptions{"", true});
        start_script("x.bat", ".");
    } catch (const StartError&) {
    }
    bool browser = open_default_browser("http://127.0.0.1:8765/");
    return (exe && sep && pid && env && file && lock == LockResult::acquired && reg && browser && !script.empty() &&
            script_file)
               ? 0
               : 1;
}
CPP
if "$cxx" -std=c++20 -I"$root/src" -static -o "$out/all_functions.exe" "$out/all_functions.cpp" "$out"/*.o \
     -ladvapi32 -lshell32; then
  echo "ok      every platform function and the apply script link"
else
  echo "FAILED  linking the platform layer" >&2
  exit 1
fi
