#pragma once

// What the settings store keeps on disk: the file's layout, reading it,
// replacing it atomically, keeping an unusable file aside and clearing the
// temporary files of saves that a kill interrupted.

#include "platform/runtime/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::store {

using runtime::Result;

// The file's text: one top-level key per line, each value written compactly,
// so the size follows the content however deeply a value nests.
std::string file_text(const nlohmann::json& values);

struct ReadFailure {
    enum class Kind {
        // Not a JSON object, or refused to us: kept aside, never read again.
        unusable,
        // Out of descriptors or memory: the file may be fine, so it is left alone.
        retry_later,
    };
    Kind kind;
    std::string detail;
};

// The size of `file_text` is this frame plus one entry's size per key.
inline constexpr std::size_t FILE_FRAME_BYTES = 3;
std::size_t entry_text_size(std::string_view key, const nlohmann::json& value);

// The JSON object in `path`; a missing file is an empty object. A file larger
// than `max_bytes` is unusable, and no more than one byte beyond it is read.
Result<nlohmann::json, ReadFailure> read_values(const std::filesystem::path& path, std::size_t max_bytes);

// Replaces `path` with `text` so that a crash leaves either the old or the new
// file. The temporary file is locked while it exists, so that another process
// can tell a save in progress from a stale leftover.
Result<void> write_atomically(const std::filesystem::path& path, std::string_view text);

// "<name>.broken-20260307T091502Z": the UTC time at which the file was put aside.
std::string broken_name(std::string_view name, std::chrono::system_clock::time_point when);

// Renames `path` to its broken name in the same folder, never over an existing
// file (a second one in the same second gets "-2", "-3"...). The new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::chrono::system_clock::time_point when);

// True for "<name>.tmp-" and six letters or digits: a temporary file of
// write_atomically.
bool is_temporary_of(std::string_view file_name, std::string_view name);

// Deletes the temporary files of `name` in `folder` that no save holds any
// more. How many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::string_view name);

}
