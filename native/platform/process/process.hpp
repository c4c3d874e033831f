#pragma once

// How this process was started, read once at start-up, and starting it again
// in place: after an update the executable's path names the new file, while
// /proc/self/exe would name the replaced one.

#include "platform/runtime/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace platform::process {

struct Launch {
    std::filesystem::path executable;
    // The arguments as given, program name first.
    std::vector<std::string> args;
};

runtime::Result<Launch> current_launch();

// Whether `launch` can be executed now; the text says why not.
runtime::Result<void> check_executable(const Launch&);

// Replaces this process with `launch`; no descriptor of this process is
// passed on. Returns only when the exec failed.
runtime::Error exec(const Launch&);

}
