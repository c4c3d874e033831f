#include "platform/store/store.hpp"

#include "platform/runtime/fd.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform::store {

namespace fs = std::filesystem;
using runtime::Error;
using runtime::Failure;

struct Store::Data {
    nlohmann::json values = nlohmann::json::object();
    bool unsaved { false };
    std::optional<TimePoint> due;
};

// Tells the saver thread that a store changed. The mutex also guards the
// saver's list of stores.
struct Store::Wakeup {
    std::mutex mutex;
    std::condition_variable wake;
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

Failure<Error> system_failure(std::string_view what, const fs::path& path, int error)
{
    return Failure { Error(std::string(what) + " " + path.string() + ": " + std::strerror(error)) };
}

// A plain file name: page-supplied names must not reach outside the folder.
bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

Result<nlohmann::json> read_values(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return nlohmann::json::object();
        return system_failure("cannot read", path, errno);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int read_error = errno;
            ::close(fd);
            return system_failure("cannot read", path, read_error);
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    nlohmann::json values;
    try {
        values = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return Failure { Error(path.string() + ": " + e.what()) };
    }
    if (!values.is_object())
        return Failure { Error(path.string() + ": not a JSON object") };
    return values;
}

}

Result<void> write_atomically(const fs::path& path, std::string_view text)
{
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        return Failure { Error("cannot create " + path.parent_path().string() + ": " + error.message()) };

    std::string temp = path.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return system_failure("cannot create a temporary file for", path, errno);
    bool written = platform::runtime::write_all(fd, text) && ::fsync(fd) == 0;
    int write_error = errno;
    ::close(fd);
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
    int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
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
    auto found = m_data->values.find(key);
    if (found == m_data->values.end())
        return std::nullopt;
    return *found;
}

void Store::set(std::string key, nlohmann::json value)
{
    {
        std::lock_guard lock(m_mutex);
        m_data->values[std::move(key)] = std::move(value);
        m_data->unsaved = true;
        m_data->due = std::chrono::steady_clock::now() + m_delay;
    }
    m_wakeup->changed();
}

Result<void> Store::save()
{
    std::lock_guard saving(m_save_mutex);
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        text = m_data->values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        text += '\n';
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
    m_saver = std::thread([this] { run_saver(); });
}

Stores::~Stores()
{
    {
        std::lock_guard lock(m_wakeup->mutex);
        m_wakeup->stopping = true;
    }
    m_wakeup->wake.notify_all();
    m_saver.join();
    flush();
}

Result<std::shared_ptr<Store>> Stores::load(std::string_view name)
{
    if (!is_plain_name(name))
        return Failure { Error("invalid store name '" + std::string(name) + "'") };
    std::lock_guard lock(m_wakeup->mutex);
    if (auto found = m_stores.find(name); found != m_stores.end())
        return found->second;
    auto path = m_folder / name;
    auto values = read_values(path);
    if (!values)
        return Failure { values.error() };
    auto data = std::make_unique<Store::Data>();
    data->values = std::move(*values);
    std::shared_ptr<Store> store(new Store(path, std::move(data), m_wakeup));
    store->m_delay = m_delay;
    m_stores.emplace(std::string(name), store);
    return store;
}

void Stores::flush()
{
    std::vector<std::shared_ptr<Store>> stores;
    {
        std::lock_guard lock(m_wakeup->mutex);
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
            lock.unlock();
            // A failed automatic save stays unsaved until the next change or the exit.
            for (auto& store : due_now)
                (void)store->save();
            lock.lock();
            continue;
        }
        auto seen = wakeup.changes;
        auto woken = [&] { return wakeup.stopping || wakeup.changes != seen; };
        if (next)
            wakeup.wake.wait_until(lock, *next, woken);
        else
            wakeup.wake.wait(lock, woken);
    }
}

Result<fs::path> default_folder()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && fs::path(data_home).is_absolute())
        return fs::path(data_home) / "com.velto.finder";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return Failure { Error("no home folder") };
    return fs::path(home) / ".local" / "share" / "com.velto.finder";
}

}
