/*
 * Describes and re-runs the running program. current_launch reads the executable path and
 * arguments from /proc, and check_executable tests execute permission. exec marks every descriptor
 * from 3 up as close-on-exec before calling execv, so only the standard streams carry over. exec
 * returns an Error only when execv itself returns.
 */
#include "platform/process/process.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::process {

using runtime::Error;
using runtime::Failure;

namespace {

// Every descriptor above standard error closes on exec.
void close_on_exec_from(int first)
{
    // close_range with CLOEXEC marks descriptors from first upward without closing them; a nonzero
    // result falls back to scanning /proc.
    if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11.
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return;
    while (auto* entry = ::readdir(folder)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // "." and ".." fail the number check; the directory's own descriptor is skipped, because
        // closedir closes it.
        if (end == entry->d_name || *end != '\0' || fd < first || fd == ::dirfd(folder))
            continue;
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0)
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(folder);
}

}

runtime::Result<Launch> current_launch()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Failure { Error("cannot read the path of the running executable: " + error.message()) };
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Reads the whole file; each argument ends with a NUL byte.
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof())
        return Failure { Error("cannot read the arguments of the running executable") };
    Launch launch { std::move(executable), {} };
    std::size_t start = 0;
    // For example, "app\0--x\0" gives "app" and "--x"; the final NUL adds no empty argument,
    // because start then equals the size.
    while (start < raw.size()) {
        auto end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        launch.args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    // An empty command line falls back to the executable path as the first argument.
    if (launch.args.empty())
        launch.args.push_back(launch.executable.string());
    return launch;
}

runtime::Result<void> check_executable(const Launch& launch)
{
    // access checks execute permission with the real user and group IDs.
    if (::access(launch.executable.c_str(), X_OK) != 0)
        return Failure { Error(fmt::format("{} cannot be executed: {}", launch.executable.string(), std::strerror(errno))) };
    return {};
}

Error exec(const Launch& launch)
{
    std::vector<char*> argv;
    for (const auto& arg : launch.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // execv needs a null-terminated array.
    argv.push_back(nullptr);
    close_on_exec_from(3);
    ::execv(launch.executable.c_str(), argv.data());
    // This is reached only if execv returned, with errno set by it.
    return Error(fmt::format("starting {} failed: {}", launch.executable.string(), std::strerror(errno)));
}

}
