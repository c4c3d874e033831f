/*
 * Stages a replacement executable beside the installed one and renames it into place. create
 * checks the target and opens a hidden temporary file in the same folder, so the final rename
 * stays within one file system. write appends downloaded pieces, finish syncs and maps them for
 * checking, and install makes the file executable, syncs it and renames it over the target. Unless
 * install succeeds, the destructor removes the staged file.
 */
#include "platform/updater/install.hpp"

#include "platform/runtime/fd.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::updater {

namespace fs = std::filesystem;
using runtime::Error;
using runtime::Failure;

namespace {

Failure<Error> failed(std::string_view step, const fs::path& path, int error)
{
    return Failure { Error(fmt::format("{} {} failed: {}", step, path.string(), std::strerror(error))) };
}

}

runtime::Result<Staging> Staging::create(const fs::path& target)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return failed("reading the installed executable", target, errno);
    if (!S_ISREG(info.st_mode))
        return Failure { Error(fmt::format("the installed executable {} is not a regular file", target.string())) };
    auto folder = target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    // mkostemp replaces the six X in pattern itself with a unique suffix, so pattern becomes the
    // staged file's path.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS) {
            return Failure { Error(fmt::format("the folder {} is not writable by this user ({})", folder.string(),
                std::strerror(error))) };
        }
        return failed("creating a file in", folder, error);
    }
    return Staging(target, pattern, fd);
}

Staging::Staging(fs::path target, fs::path path, int fd)
    : m_target(std::move(target))
    , m_path(std::move(path))
    , m_fd(fd)
{
}

// The moved-from object keeps no descriptor or mapping and has m_installed true, so its destructor
// neither closes nor unlinks what now belongs to the new object.
Staging::Staging(Staging&& other) noexcept
    : m_target(std::move(other.m_target))
    , m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_map(std::exchange(other.m_map, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_installed(std::exchange(other.m_installed, true))
{
}

Staging::~Staging()
{
    unmap();
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_installed)
        ::unlink(m_path.c_str());
}

void Staging::unmap()
{
    if (m_map)
        ::munmap(m_map, m_size);
    m_map = nullptr;
}

bool Staging::write(std::span<const char> data)
{
    return runtime::write_all(m_fd, std::string_view(data.data(), data.size()));
}

runtime::Result<std::span<const std::uint8_t>> Staging::finish()
{
    if (::fsync(m_fd) != 0)
        return failed("syncing", m_path, errno);
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return failed("reading", m_path, errno);
    unmap();
    m_size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty download yields an empty span with nothing
    // mapped.
    if (m_size == 0)
        return std::span<const std::uint8_t>();
    void* map = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (map == MAP_FAILED)
        return failed("reading", m_path, errno);
    m_map = map;
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map), m_size);
}

runtime::Result<void> Staging::install()
{
    // Releases the mapping finish handed out; spans from finish must not be used after install.
    unmap();
    if (::fchmod(m_fd, 0755) != 0)
        return failed("making executable", m_path, errno);
    if (::fsync(m_fd) != 0)
        return failed("syncing", m_path, errno);
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        return failed("replacing", m_target, errno);
    // From here the staged file is the installed one; a folder that cannot be opened or synced is
    // not reported, since the replacement already took place.
    m_installed = true;
    // The rename itself reaches the disk with its folder.
    runtime::UniqueFd folder(::open(m_target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        ::fsync(folder.get());
    return {};
}

}
