#pragma once

// Replacing the installed executable atomically: the new file is written next
// to it, synced, made executable and renamed over it. Until then the installed
// file is untouched, and a staged file that is not installed is removed.

#include "platform/runtime/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace platform::updater {

class Staging {
public:
    // A new, empty file in the folder of `target`. Fails with a text that says
    // when the folder is not writable.
    static runtime::Result<Staging> create(const std::filesystem::path& target);

    Staging(Staging&&) noexcept;
    Staging& operator=(Staging&&) = delete;
    Staging(const Staging&) = delete;
    ~Staging();

    bool write(std::span<const char>);
    // Syncs what was written and maps it for reading.
    runtime::Result<std::span<const std::uint8_t>> finish();
    // Mode 0755, then the rename over the target and a sync of the folder.
    runtime::Result<void> install();

    const std::filesystem::path& path() const { return m_path; }

private:
    Staging(std::filesystem::path target, std::filesystem::path path, int fd);
    void unmap();

    std::filesystem::path m_target;
    std::filesystem::path m_path;
    int m_fd { -1 };
    void* m_map { nullptr };
    std::size_t m_size { 0 };
    bool m_installed { false };
};

}
