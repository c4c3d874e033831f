#pragma once

// One running instance per user: the first launch claims a Unix-domain socket
// (settled by an flock on a sibling lock file, so simultaneous launches and
// sockets left by a crash cannot fool it) and listens; a later launch hands
// its arguments to it and is told to end.

#include "platform/runtime/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform::single_instance {

using runtime::Result;

// Called on the listener thread of the running instance for each later launch.
using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

class Instance {
public:
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Stops listening and gives up the claim: the socket is removed, then the lock released.
    void release();

private:
    friend struct Claimer;
    Instance() = default;
    void listen_loop();
    void serve(int connection);

    std::filesystem::path m_socket_path;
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

// Registers this process as the running instance, or hands `argv` and `cwd`
// to the one already running. `folder` holds "<name>.sock" and "<name>.lock".
Result<Claim> claim(const std::filesystem::path& folder, const std::string& name, std::vector<std::string> argv,
    std::string cwd, Callback);

// $XDG_RUNTIME_DIR, or ~/.cache when there is none.
Result<std::filesystem::path> default_folder();

}
