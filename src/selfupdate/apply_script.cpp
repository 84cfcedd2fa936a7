/*
 * Builds the swap script's text from the ids of the processes to wait for. script_name and
 * script_text pick the batch or shell version for the current system, and apply writes the text to
 * that name and starts it. Both versions wait for every id in the given order before moving any
 * file.
 */
#include "selfupdate/apply_script.hpp"

#include "platform/platform.hpp"

namespace zentavo::self_update {

// For each id a labelled loop checks tasklist, pausing about a second (ping -n 2) between checks,
// until the id no longer appears.
std::string batch_script(const std::vector<long long>& pids) {
    std::vector<std::string> lines{"@echo off"};
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const std::string n = std::to_string(i), pid = std::to_string(pids[i]);
        lines.push_back(":wait" + n);
        lines.push_back("tasklist /FI \"PID eq " + pid + "\" /NH 2>nul | find \"" + pid +
                        "\" >nul && (ping -n 2 127.0.0.1 >nul & goto wait" + n + ")");
    }
    // Moving "_internal" aside is tried up to 60 times, about two seconds apart (ping -n 3), since
    // the ended program's files may still be held; after the last try, or after a failed swap, the
    // old program is started at :start.
    for (const char* line : {
             "set n=0",
             ":swap",
             "move \"_internal\" \"_update\\old_internal\" >nul 2>&1",
             "if not errorlevel 1 goto moved",
             "set /a n+=1",
             "if %n% lss 60 (ping -n 3 127.0.0.1 >nul & goto swap)",
             "goto start",
             ":moved",
             "move \"_update\\pkg\\_internal\" \"_internal\" >nul 2>&1",
             "if errorlevel 1 (move \"_update\\old_internal\" \"_internal\" >nul 2>&1 & goto start)",
             "copy /y \"_update\\pkg\\*.exe\" . >nul",
             "copy /y \"_update\\pkg\\*.txt\" . >nul",
             ":start",
             "for %%f in (*.exe) do start \"\" \"%%f\" --no-browser --updated",
         })
        lines.push_back(line);
    std::string out;
    // Each line ends in CR LF.
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

// alive treats a zombie as ended: kill -0 still succeeds for one, so the state letter in
// /proc/<pid>/stat is checked too, and without /proc kill -0 alone decides.
std::string shell_script(const std::vector<long long>& pids) {
    const std::string exe = platform::executable_name();
    std::string out =
        "#!/bin/sh\n"
        "# Applies a downloaded release once the program has ended. Runs in the\n"
        "# application directory.\n"
        "alive() {\n"
        "  kill -0 \"$1\" 2>/dev/null || return 1\n"
        "  [ -r \"/proc/$1/stat\" ] || return 0\n"
        "  state=$(sed 's/.*) //' \"/proc/$1/stat\" 2>/dev/null | cut -c1)\n"
        "  [ \"$state\" != Z ]\n"
        "}\n";
    // Each id is polled once a second, one after another.
    for (long long pid : pids) out += "while alive " + std::to_string(pid) + "; do sleep 1; done\n";
    // A leftover old_internal is removed first so the move aside has a free target; only the one
    // executable is copied, and after 60 failed tries the loop ends and the old program is
    // started.
    out +=
        "rm -rf \"_update/old_internal\"\n"
        "n=0\n"
        "while :; do\n"
        "  if mv \"_internal\" \"_update/old_internal\" 2>/dev/null; then\n"
        "    if mv \"_update/pkg/_internal\" \"_internal\" 2>/dev/null; then\n"
        "      cp -f \"_update/pkg/" + exe + "\" . 2>/dev/null\n"
        "      for f in _update/pkg/*.txt; do [ -f \"$f\" ] && cp -f \"$f\" .; done\n"
        "    else\n"
        "      mv \"_update/old_internal\" \"_internal\" 2>/dev/null\n"
        "    fi\n"
        "    break\n"
        "  fi\n"
        "  n=$((n + 1))\n"
        "  [ \"$n\" -lt 60 ] || break\n"
        "  sleep 2\n"
        "done\n"
        "\"./" + exe + "\" --no-browser --updated </dev/null >/dev/null 2>&1 &\n";
    return out;
}

// Both paths are relative to the application directory.
const char* script_name() { return platform::is_windows ? "_update\\apply.bat" : "_update/apply.sh"; }

std::string script_text(const std::vector<long long>& pids) {
    return platform::is_windows ? batch_script(pids) : shell_script(pids);
}

}  // namespace zentavo::self_update
