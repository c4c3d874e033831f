/*
 * Reports a fatal error and ends the process at once.
 */
#include "platform/runtime/fatal.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace platform::runtime {

void fatal(std::string_view message)
{
    std::string line(message);
    line += '\n';
    // _exit does not flush stdio, so buffered standard output would otherwise be lost.
    std::fflush(stdout);
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    _exit(FATAL_EXIT_STATUS);
}

}
