#include "platform/single_instance/single_instance.hpp"

#include "platform/runtime/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform::single_instance {

namespace fs = std::filesystem;
using runtime::Error;
using runtime::Failure;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t MAX_MESSAGE = 64 * 1024;
constexpr char ACK = 1;

using Clock = std::chrono::steady_clock;

Failure<Error> system_failure(std::string_view what, int error)
{
    return Failure { Error(std::string(what) + ": " + std::strerror(error)) };
}

using Fd = runtime::UniqueFd;

Result<sockaddr_un> address_of(const fs::path& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return Failure { Error("socket path too long: " + text) };
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Sets the socket's send and receive timeouts to what is left until
// `deadline`; false when nothing is left.
bool bound_until(int fd, Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // A zero timeout would mean none at all.
    if (left.count() <= 0)
        return false;
    timeval timeout { static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000) };
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0
        && ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

// Sends `message` and waits for the running instance's acknowledgement, no
// longer than `deadline`: a stopped instance still takes connections into its
// backlog, and a full backlog makes connect wait. False if nobody took it.
bool hand_over(const sockaddr_un& address, std::string_view message, Clock::time_point deadline)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    if (!bound_until(fd.get(), deadline)
        || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    if (!bound_until(fd.get(), deadline) || !send_all(fd.get(), message))
        return false;
    ::shutdown(fd.get(), SHUT_WR);
    if (!bound_until(fd.get(), deadline))
        return false;
    char reply = 0;
    for (;;) {
        auto got = ::recv(fd.get(), &reply, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1 && reply == ACK;
    }
}

// cwd and argv, each ending in NUL.
std::string hand_over_message(const std::vector<std::string>& argv, const std::string& cwd)
{
    std::string message = cwd;
    message += '\0';
    for (const auto& arg : argv) {
        message += arg;
        message += '\0';
    }
    return message;
}

}

struct Claimer {
    static Result<std::unique_ptr<Instance>> listen(Fd& lock, const fs::path& socket_path, const sockaddr_un& address,
        Callback callback)
    {
        // We hold the lock, so whatever socket file is there was left by a crash.
        ::unlink(socket_path.c_str());
        // Non-blocking, so that a connection gone between poll and accept cannot stall the loop.
        Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (listener.get() < 0)
            return system_failure("cannot create socket", errno);
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return system_failure("cannot bind " + socket_path.string(), errno);
        ::chmod(socket_path.c_str(), 0600);
        if (::listen(listener.get(), 8) != 0)
            return system_failure("cannot listen on " + socket_path.string(), errno);
        Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wake.get() < 0)
            return system_failure("cannot create eventfd", errno);

        std::unique_ptr<Instance> instance(new Instance());
        instance->m_socket_path = socket_path;
        instance->m_callback = std::move(callback);
        instance->m_lock_fd = lock.release();
        instance->m_listen_fd = listener.release();
        instance->m_wake_fd = wake.release();
        instance->m_listener = std::thread([raw = instance.get()] { raw->listen_loop(); });
        return instance;
    }
};

Result<Claim, ClaimError> claim(const fs::path& folder, const std::string& name, std::vector<std::string> argv,
    std::string cwd, Callback callback, std::chrono::milliseconds bound)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Failure { Error("cannot create " + folder.string() + ": " + error.message()) };
    auto socket_path = folder / (name + ".sock");
    auto lock_path = folder / (name + ".lock");
    auto address = TRY(address_of(socket_path));
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return system_failure("cannot open " + lock_path.string(), errno);

    // The holder of the lock may be between taking it and listening, or
    // between closing its socket and releasing it: keep trying for a while.
    auto deadline = Clock::now() + bound;
    auto message = hand_over_message(argv, cwd);
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto instance = TRY(Claimer::listen(lock, socket_path, address, std::move(callback)));
            return Claim { Outcome::registered, std::move(instance) };
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return system_failure("cannot lock " + lock_path.string(), errno);
        if (hand_over(address, message, deadline))
            return Claim { Outcome::handed_over, nullptr };
        if (Clock::now() >= deadline)
            return Failure { ClaimError(Error("another instance holds " + lock_path.string() + " but did not answer within "
                                            + std::to_string(bound.count()) + " ms"),
                ClaimError::Kind::no_answer) };
        std::this_thread::sleep_for(20ms);
    }
}

Instance::~Instance()
{
    release();
}

void Instance::release()
{
    if (m_lock_fd < 0)
        return;
    std::uint64_t one = 1;
    (void)!::write(m_wake_fd, &one, sizeof one);
    if (m_listener.joinable())
        m_listener.join();
    ::close(m_listen_fd);
    ::close(m_wake_fd);
    ::unlink(m_socket_path.c_str());
    ::close(m_lock_fd);
    m_lock_fd = m_listen_fd = m_wake_fd = -1;
}

void Instance::set_callback(Callback callback)
{
    std::lock_guard lock(m_callback_mutex);
    m_callback = std::move(callback);
}

void Instance::listen_loop()
{
    for (;;) {
        pollfd fds[2] { { m_listen_fd, POLLIN, 0 }, { m_wake_fd, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        Fd connection(::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.get() >= 0)
            serve(connection.get());
    }
}

void Instance::serve(int connection)
{
    // Only our own user may wake us.
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
        return;

    // One deadline for the whole message, not per read: a client that sends
    // a byte now and then must not keep the listener either.
    auto deadline = Clock::now() + PEER_BOUND;
    std::string message;
    char buffer[4096];
    while (message.size() < MAX_MESSAGE) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        pollfd fd { connection, POLLIN, 0 };
        auto ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        auto got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return;
        if (got == 0)
            break;
        message.append(buffer, static_cast<std::size_t>(got));
    }
    if (message.empty() || message.back() != '\0')
        return;

    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < message.size()) {
        auto end = message.find('\0', start);
        fields.emplace_back(message.substr(start, end - start));
        start = end + 1;
    }
    std::string cwd = std::move(fields.front());
    fields.erase(fields.begin());
    // Whether the launch is handled is settled before it is acknowledged: one
    // that arrived before the callback stays dropped, also when the callback
    // comes while the acknowledgement is on its way.
    Callback callback;
    {
        std::lock_guard lock(m_callback_mutex);
        callback = m_callback;
    }
    // A launch that gave up waiting has told its user so; it must not show
    // anything here later.
    if (::send(connection, &ACK, 1, MSG_NOSIGNAL) != 1)
        return;
    if (!callback)
        return;
    try {
        callback(std::move(fields), std::move(cwd));
    } catch (...) {
    }
}

Result<fs::path> default_folder()
{
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir && fs::path(runtime_dir).is_absolute())
        return fs::path(runtime_dir);
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return Failure { Error("no home folder") };
    return fs::path(home) / ".cache";
}

}
