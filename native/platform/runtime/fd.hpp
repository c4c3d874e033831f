#pragma once

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace platform::runtime {

// Writes all of `data` to a file descriptor, going on after partial writes and
// interruptions. False on any other failure.
inline bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        auto written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}
