/*
 * Keeps one JSON object per settings file on disk. A save writes a temporary file in the same
 * folder and locks it, then runs fsync, renames it over the target and runs fsync on the folder.
 * remove_stale_temporaries tests that lock to tell a save still running from the leftover of a
 * killed one, and is_temporary_of matches the names write_atomically creates. A file that
 * read_values finds unusable is renamed by move_aside, which never replaces an existing file.
 * retry_later marks errors caused by exhausted resources, and in that case the file is left where
 * it is.
 */
#include "platform/store/files.hpp"

#include "platform/runtime/fd.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::store {

namespace fs = std::filesystem;
using runtime::Error;
using runtime::Failure;

namespace {

constexpr std::string_view TEMPORARY_INFIX = ".tmp-";
// mkostemp's six replaced characters.
constexpr std::size_t TEMPORARY_SUFFIX_LENGTH = 6;
// Broken files of one name in one second before giving up.
constexpr int MAX_ASIDE_ATTEMPTS = 100;

std::string dump(const nlohmann::json& value)
{
    // Compact output with no indentation and non-ASCII characters kept as they are. Invalid UTF-8
    // in a string becomes the replacement character instead of throwing, so file_text and
    // entry_text_size measure the same text.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Failure<Error> system_failure(std::string_view what, const fs::path& path, int error)
{
    return Failure { Error(fmt::format("{} {}: {}", what, path.string(), std::strerror(error))) };
}

// Errors that say nothing about the file itself.
bool worth_retrying(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS || error == EAGAIN;
}

Failure<ReadFailure> read_failure(const fs::path& path, int error)
{
    auto kind = worth_retrying(error) ? ReadFailure::Kind::retry_later : ReadFailure::Kind::unusable;
    return Failure { ReadFailure { kind, fmt::format("cannot read {}: {}", path.string(), std::strerror(error)) } };
}

Failure<ReadFailure> unusable(const fs::path& path, std::string_view why)
{
    return Failure { ReadFailure { ReadFailure::Kind::unusable, fmt::format("{}: {}", path.string(), why) } };
}

// rename(2) that fails with EEXIST instead of replacing `to`.
int rename_no_replace(const fs::path& from, const fs::path& to)
{
    // RENAME_NOREPLACE makes the check and the rename one step. Only EINVAL (the file system lacks
    // the flag) and ENOSYS (the kernel lacks renameat2) fall back to the two-step path.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the flag: the folder is ours, so check, then rename.
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

}

std::string file_text(const nlohmann::json& values)
{
    // Anything other than a non-empty object, an array included, is written as an empty object of
    // 3 bytes, which matches FILE_FRAME_BYTES.
    if (!values.is_object() || values.empty())
        return "{}\n";
    // Worked example: the object with key a holding 1 becomes the brace, newline and two spaces,
    // the quoted key, a colon and a space, then 1, and finally newline, brace, newline. That is 13
    // bytes: FILE_FRAME_BYTES 3 plus entry_text_size 4 + 3 + 2 + 1. Keys are dumped as JSON, so
    // quotes and escapes count.
    std::string text = "{";
    const char* separator = "\n  ";
    for (const auto& [key, value] : values.items()) {
        text += separator;
        text += dump(nlohmann::json(key));
        text += ": ";
        text += dump(value);
        separator = ",\n  ";
    }
    text += "\n}\n";
    return text;
}

std::size_t entry_text_size(std::string_view key, const nlohmann::json& value)
{
    // The separator before it (",\n  ", or "\n  " and the opening brace), the key and ": ".
    return 4 + dump(nlohmann::json(key)).size() + 2 + dump(value).size();
}

Result<nlohmann::json, ReadFailure> read_values(const fs::path& path, std::size_t max_bytes)
{
    // Non-blocking, so that a FIFO in the file's place cannot hang the start.
    runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        // A missing file means a first run, not a failure.
        if (errno == ENOENT)
            return nlohmann::json::object();
        return read_failure(path, errno);
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        return read_failure(path, errno);
    // A FIFO opened without blocking is refused here, before any read, and so are directories and
    // devices.
    if (!S_ISREG(info.st_mode))
        return unusable(path, "not a regular file");
    auto too_large = [&] { return unusable(path, fmt::format("larger than {} bytes", max_bytes)); };
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return too_large();
    std::string text;
    char buffer[65536];
    // The file may still grow after the size was taken.
    for (;;) {
        if (text.size() > max_bytes)
            return too_large();
        // Each read asks for at most the room left up to max_bytes + 1, so one byte past the limit
        // is enough to notice growth. With max_bytes 10, a file that grew to 20 bytes yields 11,
        // and the next pass reports it as too large.
        auto got = ::read(fd.get(), buffer, std::min(sizeof buffer, max_bytes + 1 - text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return read_failure(path, errno);
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // Parsing without exceptions turns bad text into a discarded value. An empty file takes that
    // path too, and is reported as empty rather than as invalid JSON.
    auto values = nlohmann::json::parse(text, nullptr, false);
    if (values.is_discarded())
        return unusable(path, text.empty() ? "empty" : "not valid JSON");
    if (!values.is_object())
        return unusable(path, "not a JSON object");
    return values;
}

Result<void> write_atomically(const fs::path& path, std::string_view text)
{
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        return Failure { Error("cannot create " + path.parent_path().string() + ": " + error.message()) };

    // mkostemp replaces the six X characters in temp in place, so temp names the real file
    // afterwards. Creating it in the target's folder keeps the rename on one file system, where it
    // replaces the target in one step.
    std::string temp = path.string() + std::string(TEMPORARY_INFIX) + "XXXXXX";
    runtime::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return system_failure("cannot create a temporary file for", path, errno);
    // Held until the descriptor closes, by exit or kill alike.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    // fsync runs before the rename, so the new name never points at data that is still only in
    // memory.
    bool written = runtime::write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
    int write_error = errno;
    if (!written) {
        ::unlink(temp.c_str());
        return system_failure("cannot write", temp, write_error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int rename_error = errno;
        ::unlink(temp.c_str());
        return system_failure("cannot replace", path, rename_error);
    }
    // Make the rename itself durable.
    runtime::UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened is not reported, because the rename has already taken effect.
    if (folder)
        ::fsync(folder.get());
    return {};
}

std::string broken_name(std::string_view name, std::chrono::system_clock::time_point when)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc {};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return fmt::format("{}.broken-{}", name, stamp);
}

Result<fs::path> move_aside(const fs::path& path, std::chrono::system_clock::time_point when)
{
    auto base = broken_name(path.filename().string(), when);
    // Attempt 1 uses the plain broken name; attempts 2 to 100 append -2 up to -100. Any error
    // other than EEXIST ends the search at once, and 100 taken names are reported as EEXIST.
    for (int attempt = 1; attempt <= MAX_ASIDE_ATTEMPTS; ++attempt) {
        auto target = path.parent_path() / (attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
        if (rename_no_replace(path, target) == 0)
            return target;
        if (errno != EEXIST)
            return system_failure("cannot move aside", path, errno);
    }
    return system_failure("cannot move aside", path, EEXIST);
}

bool is_temporary_of(std::string_view file_name, std::string_view name)
{
    // The exact length is checked first. For the name a, only 12-character names such as
    // a.tmp-Ab12Cd can match, so a longer name that merely starts with a is never taken for one of
    // its temporaries.
    if (file_name.size() != name.size() + TEMPORARY_INFIX.size() + TEMPORARY_SUFFIX_LENGTH
        || !file_name.starts_with(name) || file_name.substr(name.size(), TEMPORARY_INFIX.size()) != TEMPORARY_INFIX)
        return false;
    for (char c : file_name.substr(name.size() + TEMPORARY_INFIX.size())) {
        bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric)
            return false;
    }
    return true;
}

std::size_t remove_stale_temporaries(const fs::path& folder, std::string_view name)
{
    std::vector<fs::path> candidates;
    std::error_code error;
    // All names are gathered before anything is removed, so unlinking does not disturb the
    // iteration. An iteration error ends the scan and keeps whatever was already found.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (is_temporary_of(it->path().filename().native(), name))
            candidates.push_back(it->path());
    }
    std::size_t removed = 0;
    for (const auto& path : candidates) {
        // O_NOFOLLOW makes the open fail on a symbolic link, and the S_ISREG test below skips
        // anything else. Only regular files are locked and removed.
        runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat info;
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // A save in progress holds its lock; a killed one left it free.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

}
