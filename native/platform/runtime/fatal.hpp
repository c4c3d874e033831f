#pragma once

#include <string_view>

namespace platform::runtime {

// The exit status of a fatal error, so that whoever started the program can
// tell a start-up that could not go on from a normal end (0).
inline constexpr int FATAL_EXIT_STATUS = 101;

// Writes the message and a line break to standard error and ends the process
// at once with FATAL_EXIT_STATUS. Static destructors do not run: tasks and
// threads may still be using what they would destroy.
[[noreturn]] void fatal(std::string_view message);

}
