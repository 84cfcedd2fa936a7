#pragma once
// The script that swaps the program files once the program has ended: the
// batch file "apply.bat" (ASCII, CR LF) on Windows and an equivalent shell
// script elsewhere. Both wait for every listed process in turn (this one
// first), move "_internal" aside, move the package's one into place (or put
// the old one back), copy the executable and text files and start the
// executable with "--no-browser --updated". They run in the application
// directory.
#include <string>
#include <vector>

namespace zentavo::self_update {

std::string batch_script(const std::vector<long long>& pids);
std::string shell_script(const std::vector<long long>& pids);

// The script of this system, relative to the application directory
// ("_update\apply.bat" on Windows, "_update/apply.sh" elsewhere), and its text.
const char* script_name();
std::string script_text(const std::vector<long long>& pids);

}  // namespace zentavo::self_update
