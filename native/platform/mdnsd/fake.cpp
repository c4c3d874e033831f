/*
 * Implements a test double for the daemon that touches no network. The hub's factory creates Fake
 * daemons under the hub's mutex and records each one's shared Instance, so the test can later push
 * events into, or close, the latest browse's channel. Each Fake holds the hub and its Instance by
 * shared pointer, so the hub outlives every daemon it made, and an Instance stays in the hub's
 * list after its daemon is destroyed, marked not alive. The Behaviour is read at the moment of
 * each call, so changing it affects later calls, including calls on daemons that already exist.
 */
#include "platform/mdnsd/fake.hpp"

namespace platform::mdnsd {

using platform::runtime::Error;
using platform::runtime::Failure;

// Shared between one Fake and the hub. alive turns false only in the Fake's destructor. sender
// holds the write end of the latest browse's channel and is empty before any browse and after the
// channel is closed.
struct FakeDaemonHub::Instance {
    bool alive { true };
    std::optional<EventSender> sender;
};

class FakeDaemonHub::Fake final : public Daemon {
public:
    Fake(std::shared_ptr<FakeDaemonHub> hub, std::shared_ptr<Instance> instance)
        : m_hub(std::move(hub))
        , m_instance(std::move(instance))
    {
    }

    // Taken under the hub's mutex because the hub reads the same Instance in send, end_latest and
    // alive. Resetting the sender closes the browse channel. The Instance itself stays in the
    // hub's list, so alive() still counts it, as zero.
    ~Fake() override
    {
        std::lock_guard lock(m_hub->m_mutex);
        m_instance->alive = false;
        m_instance->sender.reset();
    }

    Result<EventReceiver> browse(std::string_view service_type) override
    {
        std::lock_guard lock(m_hub->m_mutex);
        if (m_hub->m_behaviour.browse_error)
            return Failure { Error(*m_hub->m_behaviour.browse_error) };
        m_hub->m_browsed.emplace_back(service_type);
        // A second browse on the same daemon replaces the earlier sender, and the hub's send
        // reaches only this newest channel.
        auto [sender, receiver] = make_channel<Event>(4096);
        m_instance->sender = std::move(sender);
        return std::move(receiver);
    }

    Result<std::future<DaemonStatus>> shutdown() override
    {
        std::lock_guard lock(m_hub->m_mutex);
        ++m_hub->m_shutdowns;
        if (m_hub->m_behaviour.shutdown_error)
            return Failure { Error(*m_hub->m_behaviour.shutdown_error) };
        std::promise<DaemonStatus> reply;
        auto future = reply.get_future();
        // With none, the promise is kept in the hub, so the future never becomes ready while the
        // hub lives. With closed, the promise is destroyed unset when this call returns, so the
        // future reports a broken promise. With shutdown, the browse channel is also closed.
        switch (m_hub->m_behaviour.shutdown_reply) {
        case ShutdownReply::shutdown:
            m_instance->sender.reset();
            reply.set_value(DaemonStatus::shutdown);
            break;
        case ShutdownReply::running:
            reply.set_value(DaemonStatus::running);
            break;
        case ShutdownReply::none:
            m_hub->m_unanswered.push_back(std::move(reply));
            break;
        case ShutdownReply::closed:
            break;
        }
        return future;
    }

private:
    std::shared_ptr<FakeDaemonHub> m_hub;
    std::shared_ptr<Instance> m_instance;
};

std::shared_ptr<FakeDaemonHub> FakeDaemonHub::create()
{
    return std::shared_ptr<FakeDaemonHub>(new FakeDaemonHub());
}

DaemonFactory FakeDaemonHub::factory()
{
    return [hub = shared_from_this()]() -> Result<std::unique_ptr<Daemon>> {
        std::lock_guard lock(hub->m_mutex);
        if (hub->m_behaviour.create_error)
            return Failure { Error(*hub->m_behaviour.create_error) };
        ++hub->m_created;
        auto instance = std::make_shared<Instance>();
        hub->m_instances.push_back(instance);
        return std::unique_ptr<Daemon>(std::make_unique<Fake>(hub, std::move(instance)));
    };
}

void FakeDaemonHub::set_behaviour(Behaviour behaviour)
{
    std::lock_guard lock(m_mutex);
    m_behaviour = std::move(behaviour);
}

// Only the newest Instance is tried, even if an older one still has an open channel. The result is
// whatever the channel's own send returns.
bool FakeDaemonHub::send(Event event)
{
    std::lock_guard lock(m_mutex);
    if (m_instances.empty() || !m_instances.back()->sender)
        return false;
    return m_instances.back()->sender->send(std::move(event));
}

void FakeDaemonHub::end_latest()
{
    std::lock_guard lock(m_mutex);
    if (!m_instances.empty())
        m_instances.back()->sender.reset();
}

int FakeDaemonHub::created() const
{
    std::lock_guard lock(m_mutex);
    return m_created;
}

// Counts the Instances whose Fake has not yet been destroyed.
int FakeDaemonHub::alive() const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& instance : m_instances)
        count += instance->alive ? 1 : 0;
    return count;
}

int FakeDaemonHub::shutdown_requests() const
{
    std::lock_guard lock(m_mutex);
    return m_shutdowns;
}

std::vector<std::string> FakeDaemonHub::browsed_types() const
{
    std::lock_guard lock(m_mutex);
    return m_browsed;
}

}
