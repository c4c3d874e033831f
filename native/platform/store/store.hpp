#pragma once

// The key-value settings store: JSON files by name in the application's data
// folder. One in-memory store per name for the whole application (the native
// side and every page share it); changes are saved by themselves shortly after
// the last of a run, and files are replaced atomically. A file that cannot be
// used is kept aside and the store starts empty, so later changes are saved.

#include "platform/runtime/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace platform::store {

using runtime::Result;

inline constexpr std::chrono::milliseconds AUTO_SAVE_DELAY { 100 };

// Limits on one value. Deeper nesting only serves to exhaust the recursion of
// whoever writes or reads it back; a bigger value would swell every save.
inline constexpr std::size_t MAX_VALUE_DEPTH = 64;
inline constexpr std::size_t MAX_VALUE_BYTES = 4 << 20;
// Limit on the whole file: room for one value at its limit and the small rest.
// A bigger file is kept aside unread at start, like a broken one; a change that
// would make the file bigger is refused.
inline constexpr std::size_t MAX_FILE_BYTES = MAX_VALUE_BYTES + (1 << 20);

// Whether a key and value stay within the limits (the error is a short text
// fit for the page). Arrays and objects count one level each.
Result<void> check_value(std::string_view key, const nlohmann::json& value);

class Stores;

class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    std::optional<nlohmann::json> get(std::string_view key) const;
    // Schedules an automatic save. Values beyond the limits, and those that
    // would take the file beyond its own, are refused.
    Result<void> set(std::string key, nlohmann::json value);
    // Writes the whole store now: a temporary file in the same folder, then a rename.
    Result<void> save();
    // False when the file could neither be read nor kept aside: changes then
    // live in memory only, and the file is never overwritten.
    bool saves_to_disk() const { return m_saves_to_disk; }

    const std::filesystem::path& path() const { return m_path; }
    bool has_unsaved_changes() const;
    // How many times the file has been written.
    std::size_t saves() const;

private:
    friend class Stores;
    struct Data;
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Wakeup;

    Store(std::filesystem::path path, std::unique_ptr<Data> data, std::shared_ptr<Wakeup>);
    std::optional<TimePoint> due() const;

    std::filesystem::path m_path;
    std::shared_ptr<Wakeup> m_wakeup;
    std::chrono::milliseconds m_delay { AUTO_SAVE_DELAY };
    bool m_saves_to_disk { true };
    mutable std::mutex m_mutex;
    std::unique_ptr<Data> m_data;
    // Held across a whole save, so two saves never interleave on disk.
    std::mutex m_save_mutex;
    std::size_t m_saves { 0 };
};

// All stores of the application, by file name.
class Stores {
public:
    explicit Stores(std::filesystem::path folder, std::chrono::milliseconds auto_save_delay = AUTO_SAVE_DELAY);
    // Saves whatever is still unsaved.
    ~Stores();
    Stores(const Stores&) = delete;
    Stores& operator=(const Stores&) = delete;

    // The open store of this name, or reads it from disk (a missing file is an
    // empty store), first removing temporary files that interrupted saves left.
    // A file that is not a JSON object or cannot be read is renamed to its
    // broken name and the store starts empty; if even that fails, the store
    // runs without saving. Only a shortage of descriptors or memory is an
    // error, and the next load tries again. Details go to the log; error texts
    // are short.
    Result<std::shared_ptr<Store>> load(std::string_view name);
    // Saves every store with unsaved changes now (at exit, before a restart).
    void flush();

    const std::filesystem::path& folder() const { return m_folder; }

private:
    void run_saver();

    std::filesystem::path m_folder;
    std::chrono::milliseconds m_delay;
    // Shared with the stores, which may outlive this object.
    std::shared_ptr<Store::Wakeup> m_wakeup;
    std::map<std::string, std::shared_ptr<Store>, std::less<>> m_stores;
    std::thread m_saver;
};

// $XDG_DATA_HOME/com.velto.finder, or ~/.local/share/com.velto.finder.
Result<std::filesystem::path> default_folder();

}
