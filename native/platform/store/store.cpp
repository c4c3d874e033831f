/*
 * Keeps named settings stores in memory and saves them to disk after a delay, from one saver
 * thread. Stores::load reads a file once per name and hands out the same shared Store after that.
 * Store::set checks and records a change, moves its due time and bumps the shared Wakeup.
 * run_saver waits on the Wakeup until the earliest due time and calls Store::save, which writes
 * through write_atomically. Where two locks are held together, the Wakeup mutex comes before a
 * store's mutex, and a store's save mutex comes before its mutex.
 */
#include "platform/store/store.hpp"

#include "platform/log/log.hpp"
#include "platform/store/files.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform::store {

namespace fs = std::filesystem;
using runtime::Error;
using runtime::Failure;

struct Store::Data {
    nlohmann::json values = nlohmann::json::object();
    // Set by every change and by a failed save, and cleared when a save takes the text.
    bool unsaved { false };
    // Steady-clock time of the next automatic save. It is empty when no save is scheduled, which
    // is how run_saver skips a store.
    std::optional<TimePoint> due;
};

// Tells the saver thread that a store changed. The mutex also guards the
// saver's list of stores.
struct Store::Wakeup {
    std::mutex mutex;
    std::condition_variable wake;
    // A counter rather than a flag: the saver compares it with the value it saw before waiting, so
    // any changed() call since then wakes it, however many arrive together.
    std::size_t changes { 0 };
    bool stopping { false };

    void changed()
    {
        {
            std::lock_guard lock(mutex);
            ++changes;
        }
        wake.notify_all();
    }
};

namespace {

constexpr std::string_view TARGET = "platform::store";

// A plain file name: page-supplied names must not reach outside the folder.
bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

// Whether `value` has arrays or objects nested more than `limit` deep. Walked
// without recursion, holding one path of containers at a time.
bool nested_deeper_than(const nlohmann::json& value, std::size_t limit)
{
    if (!value.is_structured())
        return false;
    // A limit of 0 refuses any container at all.
    if (limit == 0)
        return true;
    struct Level {
        nlohmann::json::const_iterator next, end;
    };
    std::vector<Level> path { { value.cbegin(), value.cend() } };
    while (!path.empty()) {
        auto& level = path.back();
        if (level.next == level.end) {
            path.pop_back();
            continue;
        }
        // The iterator advances before the walk descends, so popping a level resumes at the next
        // sibling.
        const auto& child = *level.next++;
        if (!child.is_structured())
            continue;
        // Depth counts containers: [1] is 1 deep and [[1]] is 2 deep. With limit 1, [[1]] meets
        // its inner array while the path holds one level and returns true, while [1] has no
        // structured child and returns false.
        if (path.size() == limit)
            return true;
        path.push_back({ child.cbegin(), child.cend() });
    }
    return false;
}

// The size of the file once `key` holds `value`: the store's own files stay
// readable by the next start.
std::size_t file_size_after(const nlohmann::json& values, std::string_view key, const nlohmann::json& value)
{
    // The new value for key is counted once and the old entry under that key is skipped, so
    // replacing a key does not count it twice.
    std::size_t size = FILE_FRAME_BYTES + entry_text_size(key, value);
    for (const auto& [other, other_value] : values.items()) {
        if (other != key)
            size += entry_text_size(other, other_value);
    }
    return size;
}

// Written straight to stderr and flushed, so the message appears at once.
void complain(std::string_view text)
{
    std::string line = std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}

Result<void> check_value(std::string_view key, const nlohmann::json& value)
{
    // Shifting right by 20 turns bytes into whole MiB, so a limit of 4,194,304 bytes reads as 4.
    auto too_large = [] { return Failure { Error(fmt::format("value refused: larger than {} MiB", MAX_VALUE_BYTES >> 20)) }; };
    if (key.size() > MAX_VALUE_BYTES)
        return too_large();
    // Depth is checked before the dump below, so a deeply nested value is refused without being
    // serialised.
    if (nested_deeper_than(value, MAX_VALUE_DEPTH))
        return Failure { Error(fmt::format("value refused: nested deeper than {} levels", MAX_VALUE_DEPTH)) };
    if (key.size() + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > MAX_VALUE_BYTES)
        return too_large();
    return {};
}

Store::Store(fs::path path, std::unique_ptr<Data> data, std::shared_ptr<Wakeup> wakeup)
    : m_path(std::move(path))
    , m_wakeup(std::move(wakeup))
    , m_data(std::move(data))
{
}

Store::~Store() = default;

std::optional<nlohmann::json> Store::get(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    // Returned as a copy, so the caller keeps nothing that a later set on another thread could
    // change.
    auto found = m_data->values.find(key);
    if (found == m_data->values.end())
        return std::nullopt;
    return *found;
}

Result<void> Store::set(std::string key, nlohmann::json value)
{
    if (auto allowed = check_value(key, value); !allowed)
        return allowed;
    {
        std::lock_guard lock(m_mutex);
        // The limit applies to the whole file, so one value may be refused because the other keys
        // already take most of the room. A refused value leaves the store unchanged.
        if (file_size_after(m_data->values, key, value) > MAX_FILE_BYTES)
            return Failure { Error(fmt::format("value refused: settings larger than {} MiB", MAX_FILE_BYTES >> 20)) };
        m_data->values[std::move(key)] = std::move(value);
        m_data->unsaved = true;
        // A store that is not saved to disk keeps the change but gets no due time, so the saver
        // never touches it.
        if (!m_saves_to_disk)
            return {};
        // Each change moves the due time back. With a 500 ms delay, changes at 0 ms and 300 ms
        // give a single save near 800 ms.
        m_data->due = std::chrono::steady_clock::now() + m_delay;
    }
    // Called after the store's mutex is released: the saver takes the Wakeup mutex and then each
    // store's mutex, so holding them the other way round could deadlock.
    m_wakeup->changed();
    return {};
}

Result<void> Store::save()
{
    if (!m_saves_to_disk)
        return Failure { Error(m_path.filename().string() + " is not saved in this run: it could not be read or moved aside") };
    // Only one save runs at a time per store, and the text is taken inside that lock, so an older
    // text never finishes after a newer one and replaces it.
    std::lock_guard saving(m_save_mutex);
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        text = file_text(m_data->values);
        // Cleared before writing, so a set that lands during the write sets the flag again and is
        // saved later rather than lost.
        m_data->unsaved = false;
        m_data->due.reset();
    }
    auto written = write_atomically(m_path, text);
    std::lock_guard lock(m_mutex);
    if (!written) {
        // Kept for the next explicit save or the one at exit.
        m_data->unsaved = true;
        return written;
    }
    ++m_saves;
    return {};
}

bool Store::has_unsaved_changes() const
{
    std::lock_guard lock(m_mutex);
    return m_data->unsaved;
}

std::size_t Store::saves() const
{
    std::lock_guard lock(m_mutex);
    return m_saves;
}

std::optional<Store::TimePoint> Store::due() const
{
    std::lock_guard lock(m_mutex);
    return m_data->due;
}

Stores::Stores(fs::path folder, std::chrono::milliseconds auto_save_delay)
    : m_folder(std::move(folder))
    , m_delay(auto_save_delay)
    , m_wakeup(std::make_shared<Store::Wakeup>())
{
    // The thread starts in the constructor body, after every member it uses has been initialised.
    m_saver = std::thread([this] { run_saver(); });
}

Stores::~Stores()
{
    {
        std::lock_guard lock(m_wakeup->mutex);
        m_wakeup->stopping = true;
    }
    m_wakeup->wake.notify_all();
    // Joined before the final flush, so the last saves run on this thread alone.
    m_saver.join();
    flush();
}

Result<std::shared_ptr<Store>> Stores::load(std::string_view name)
{
    if (!is_plain_name(name))
        return Failure { Error("invalid store name '" + std::string(name) + "'") };
    std::lock_guard lock(m_wakeup->mutex);
    // Each name has one Store; later loads share it and do not read the file again.
    if (auto found = m_stores.find(name); found != m_stores.end())
        return found->second;
    auto path = m_folder / name;
    // Leftovers of killed saves are cleared before the file is read.
    remove_stale_temporaries(m_folder, name);
    auto data = std::make_unique<Store::Data>();
    bool saves_to_disk = true;
    if (auto values = read_values(path, MAX_FILE_BYTES)) {
        data->values = std::move(*values);
    } else if (values.error().kind == ReadFailure::Kind::retry_later) {
        log::warn(TARGET, "{}", values.error().detail);
        // Nothing is cached for this name, so a later load tries the file again.
        return Failure { Error(fmt::format("cannot read {}", name)) };
    } else if (auto aside = move_aside(path, std::chrono::system_clock::now())) {
        // The store keeps the empty object that Data starts with.
        log::warn(TARGET, "{}; kept it as {} and starting from defaults", values.error().detail, aside->string());
    } else {
        // Never overwrite what could not be read: this run keeps its changes in memory.
        auto text = fmt::format("{}; {}; running without saving {}", values.error().detail, aside.error().message(), name);
        complain(text);
        log::warn(TARGET, "{}", text);
        saves_to_disk = false;
    }
    std::shared_ptr<Store> store(new Store(path, std::move(data), m_wakeup));
    store->m_delay = m_delay;
    store->m_saves_to_disk = saves_to_disk;
    m_stores.emplace(std::string(name), store);
    return store;
}

void Stores::flush()
{
    std::vector<std::shared_ptr<Store>> stores;
    {
        std::lock_guard lock(m_wakeup->mutex);
        // Copies are taken under the Wakeup mutex and then saved without it, so load and the saver
        // are not kept waiting on the disk.
        for (auto& [name, store] : m_stores)
            stores.push_back(store);
    }
    for (auto& store : stores) {
        if (store->has_unsaved_changes())
            (void)store->save();
    }
}

void Stores::run_saver()
{
    auto& wakeup = *m_wakeup;
    std::unique_lock lock(wakeup.mutex);
    while (!wakeup.stopping) {
        std::optional<Store::TimePoint> next;
        std::vector<std::shared_ptr<Store>> due_now;
        auto now = std::chrono::steady_clock::now();
        // Finds the stores due now and the earliest later due time. Each store's due time is read
        // under that store's own mutex while the Wakeup mutex is held.
        for (auto& [name, store] : m_stores) {
            auto due = store->due();
            if (!due)
                continue;
            if (*due <= now)
                due_now.push_back(store);
            else if (!next || *due < *next)
                next = due;
        }
        if (!due_now.empty()) {
            // Saves run without the Wakeup mutex so that set and load can proceed. The loop then
            // scans again, because each save has reset its store's due time.
            lock.unlock();
            // A failed automatic save stays unsaved until the next change or the exit.
            for (auto& store : due_now)
                (void)store->save();
            lock.lock();
            continue;
        }
        // A changed() call after this point needs the mutex, which is released only inside the
        // wait, so its increment is always seen.
        auto seen = wakeup.changes;
        auto woken = [&] { return wakeup.stopping || wakeup.changes != seen; };
        // With nothing scheduled, the saver waits for a change or the stop; otherwise it also
        // wakes at the earliest due time.
        if (next)
            wakeup.wake.wait_until(lock, *next, woken);
        else
            wakeup.wake.wait(lock, woken);
    }
}

Result<fs::path> default_folder()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored in favour of HOME, and an empty HOME counts as none.
    if (data_home && fs::path(data_home).is_absolute())
        return fs::path(data_home) / "com.velto.finder";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return Failure { Error("no home folder") };
    return fs::path(home) / ".local" / "share" / "com.velto.finder";
}

}
