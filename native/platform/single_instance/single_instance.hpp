#pragma once

// One running instance per user: the first launch claims a Unix-domain socket
// (settled by an flock on a sibling lock file, so simultaneous launches and
// sockets left by a crash cannot fool it) and listens; a later launch hands
// its arguments to it and is told to end. Every wait on either side is
// bounded, so a stopped instance or a silent client can hang nobody.

#include "platform/runtime/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::single_instance {

using runtime::Result;

// How long a later launch waits for the running instance to take its hand-over.
// A healthy instance answers from its own listener thread in milliseconds,
// however busy its windows are; the longest honest wait is a silent client
// queued ahead, which the listener drops after PEER_BOUND. Three times that
// leaves room on a loaded machine and still tells the user soon.
inline constexpr std::chrono::milliseconds HAND_OVER_BOUND { 3000 };
// How long the running instance gives one connection to deliver its whole
// message, so that one client that never finishes cannot lock out the next.
inline constexpr std::chrono::milliseconds PEER_BOUND { 1000 };

// Called on the listener thread of the running instance for each later launch.
using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

class Instance {
public:
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Stops listening and gives up the claim: the socket is removed, then the lock released.
    void release();

    // Replaces the callback. Launches that arrive while there is none are
    // still acknowledged, and otherwise dropped.
    void set_callback(Callback);

private:
    friend struct Claimer;
    Instance() = default;
    void listen_loop();
    void serve(int connection);

    std::filesystem::path m_socket_path;
    std::mutex m_callback_mutex;
    Callback m_callback;
    int m_lock_fd { -1 };
    int m_listen_fd { -1 };
    int m_wake_fd { -1 };
    std::thread m_listener;
};

enum class Outcome {
    registered,
    handed_over,
};

struct Claim {
    Outcome outcome;
    // Set when registered.
    std::unique_ptr<Instance> instance;
};

class ClaimError {
public:
    enum class Kind {
        // The folder, lock or socket cannot be used: no single-instance handling.
        unusable,
        // Another instance holds the claim but took no hand-over within the
        // bound (stopped, hung, or its listener kept busy). Running anyway
        // would make a second instance.
        no_answer,
    };

    ClaimError(runtime::Error error, Kind kind = Kind::unusable)
        : m_error(std::move(error))
        , m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }
    const std::string& message() const { return m_error.message(); }

private:
    runtime::Error m_error;
    Kind m_kind;
};

// Registers this process as the running instance, or hands `argv` and `cwd`
// to the one already running. `folder` holds "<name>.sock" and "<name>.lock".
// Returns within about `bound` in every case.
Result<Claim, ClaimError> claim(const std::filesystem::path& folder, const std::string& name,
    std::vector<std::string> argv, std::string cwd, Callback, std::chrono::milliseconds bound = HAND_OVER_BOUND);

// $XDG_RUNTIME_DIR, or ~/.cache when there is none.
Result<std::filesystem::path> default_folder();

}
