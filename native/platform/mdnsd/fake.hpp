#pragma once

// A daemon for tests: nothing on the network. The test keeps the hub, hands
// its factory to whoever creates daemons, and drives and observes them.

#include "platform/mdnsd/daemon.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::mdnsd {

class FakeDaemonHub : public std::enable_shared_from_this<FakeDaemonHub> {
public:
    enum class ShutdownReply {
        shutdown,
        running, // a status other than shut down
        none, // never replies (the caller's wait runs out)
        closed, // drops the reply channel
    };

    struct Behaviour {
        std::optional<std::string> create_error;
        std::optional<std::string> browse_error;
        std::optional<std::string> shutdown_error;
        ShutdownReply shutdown_reply { ShutdownReply::shutdown };
    };

    static std::shared_ptr<FakeDaemonHub> create();

    DaemonFactory factory();
    void set_behaviour(Behaviour);

    // Into the channel of the latest browse; false when there is none open.
    bool send(Event);
    // Closes the latest browse's channel, as a daemon that ends on its own.
    void end_latest();

    int created() const;
    int alive() const;
    int shutdown_requests() const;
    std::vector<std::string> browsed_types() const;

private:
    struct Instance;
    class Fake;
    FakeDaemonHub() = default;

    mutable std::mutex m_mutex;
    Behaviour m_behaviour;
    std::vector<std::shared_ptr<Instance>> m_instances;
    std::vector<std::string> m_browsed;
    std::vector<std::promise<DaemonStatus>> m_unanswered;
    int m_created { 0 };
    int m_shutdowns { 0 };
};

}
