#pragma once
#include <string>

namespace zentavo::self_update {

// Starts the apply script detached from this process: "cmd /c <script>"
// without a console window on Windows, "/bin/sh <script>" in a session of its
// own elsewhere. The script inherits no descriptors or handles of the program
// (the instance lock, the listening socket, the database), runs with
// `working_dir` as its current directory and outlives the program. Throws
// std::runtime_error when it cannot be started.
void start_detached_script(const std::string& script, const std::string& working_dir);

}  // namespace zentavo::self_update
