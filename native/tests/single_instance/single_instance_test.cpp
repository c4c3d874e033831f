/*
 * Checks claim(), which makes one launch the registered instance for a name in a folder and has
 * later launches hand their arguments and working directory to it. As HungInstance mimics it, the
 * first instance holds a lock file and listens on a Unix socket in the folder. Later launches
 * connect and send, and the first calls its callback from a listener thread. launch runs a claim
 * on its own thread with a time bound, so a hang shows up as a failed wait. The cases cover
 * hand-over, stale sockets, races, release, unusable folders, hung or half-finished peers, and
 * launches that come before a callback is set.
 */
#include "platform/runtime/fd.hpp"
#include "platform/single_instance/single_instance.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using platform::single_instance::claim;
using platform::single_instance::ClaimError;
using platform::single_instance::Outcome;
using platform::runtime::UniqueFd;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The helpers derive the lock file "com.velto.finder.lock" and the socket "com.velto.finder.sock"
// from this name.
constexpr const char* NAME = "com.velto.finder";

// What one callback received.
struct HandOver {
    std::vector<std::string> argv;
    std::string cwd;
};

sockaddr_un address_in(const TempDir& dir)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto path = (dir / "com.velto.finder.sock").string();
    std::strcpy(address.sun_path, path.c_str());
    return address;
}

// A connected socket for the caller to own, or -1.
int connect_to(const TempDir& dir, int flags = 0)
{
    // flags lets a caller pass SOCK_NONBLOCK, so connect fails instead of waiting once the listen
    // queue is full.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | flags, 0);
    auto address = address_in(dir);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    ::close(fd);
    return -1;
}

enum class Hang {
    // Holds the lock but never got to listen.
    lock_only,
    // Stopped: the kernel still queues connections and takes their data.
    stopped,
    // Stopped with a full backlog: connect itself would wait.
    backlog_full,
};

// What a hung first instance leaves for a later launch: the lock held, and a
// socket that may take connections but never answers.
class HungInstance {
public:
    // Creates the lock file with owner-only mode. A listener socket is made only when the hang
    // kind needs one.
    HungInstance(const TempDir& dir, Hang hang)
        : m_lock(::open((dir / "com.velto.finder.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
        , m_listener(hang == Hang::lock_only ? -1 : ::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        // LOCK_NB makes the setup fail rather than block if the lock is already held.
        EXPECT_EQ(::flock(m_lock.get(), LOCK_EX | LOCK_NB), 0);
        if (hang == Hang::lock_only)
            return;
        auto address = address_in(dir);
        EXPECT_EQ(::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Backlog 0 is the smallest queue, so only a few connections fill it.
        EXPECT_EQ(::listen(m_listener.get(), 0), 0);
        if (hang != Hang::backlog_full)
            return;
        // Connects without blocking until the kernel refuses more; each connection stays open so
        // the queue stays full for the object's lifetime.
        for (int fd = connect_to(dir, SOCK_NONBLOCK); fd >= 0; fd = connect_to(dir, SOCK_NONBLOCK))
            m_queued.push_back(std::make_unique<UniqueFd>(fd));
        // Without one queued connection the case would not test a full backlog.
        EXPECT_FALSE(m_queued.empty());
    }

private:
    UniqueFd m_lock;
    UniqueFd m_listener;
    // The connections that keep the listen queue full; they close with the object.
    std::vector<std::unique_ptr<UniqueFd>> m_queued;
};

// The count once it reaches `expected`, or after 5 s: callbacks come from the listener thread.
int settled(const std::atomic<int>& count, int expected)
{
    // 1000 waits of 5 ms give the 5 s bound; the loop leaves early once the count is reached and
    // returns the actual count so a shortfall shows its number.
    for (int i = 0; i < 1000 && count < expected; ++i)
        std::this_thread::sleep_for(5ms);
    return count;
}

// Runs a claim on a thread of its own, so that a claim that hangs fails the test instead of stopping it.
std::future<platform::runtime::Result<platform::single_instance::Claim, ClaimError>> launch(const TempDir& dir,
    std::chrono::milliseconds bound = platform::single_instance::HAND_OVER_BOUND)
{
    // dir is captured by reference, and a std::async future waits for its task when destroyed, so
    // each caller declares the TempDir before the future. The claim passes no arguments, "/" as
    // cwd and no callback.
    return std::async(std::launch::async, [&dir, bound] { return claim(dir.path(), NAME, {}, "/", nullptr, bound); });
}

}

TEST(SingleInstance, LaterLaunchHandsOverArgumentsAndTheFirstIsCalledBack)
{
    TempDir dir;
    std::promise<HandOver> received;
    // set_value may run only once, and this test expects exactly one hand-over.
    auto first = claim(dir.path(), NAME, {}, "/", [&](std::vector<std::string> argv, std::string cwd) {
        received.set_value({ std::move(argv), std::move(cwd) });
    });
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(first->outcome, Outcome::registered);

    // The empty middle argument must keep its place through the hand-over.
    auto second = claim(dir.path(), NAME, { "velto-finder", "", "--x" }, "/home/u", nullptr);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->outcome, Outcome::handed_over);
    // A handed-over claim carries no instance.
    EXPECT_EQ(second->instance, nullptr);

    auto future = received.get_future();
    // A bounded wait turns a lost hand-over into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto handed = future.get();
    EXPECT_THAT(handed.argv, testing::ElementsAre("velto-finder", "", "--x"));
    EXPECT_EQ(handed.cwd, "/home/u");
}

TEST(SingleInstance, SocketLeftByACrashDoesNotBlockTheNextLaunch)
{
    TempDir dir;
    // A bound socket whose owner is gone, and nobody holding the lock.
    {
        // Bound and then closed, this leaves a socket file with no listener, so connecting to it
        // fails and claim must still register.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        auto path = (dir / "com.velto.finder.sock").string();
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto launch = claim(dir.path(), NAME, {}, "/", nullptr);
    ASSERT_TRUE(launch) << launch.error().message();
    EXPECT_EQ(launch->outcome, Outcome::registered);
}

TEST(SingleInstance, SimultaneousLaunchesElectExactlyOne)
{
    TempDir dir;
    std::atomic<int> callbacks { 0 };
    std::vector<std::future<platform::single_instance::Claim>> launches;
    // Six launches race: exactly one must register, and each of the other five hands over once,
    // giving five callbacks.
    for (int i = 0; i < 6; ++i) {
        launches.push_back(std::async(std::launch::async, [&] {
            auto result = claim(dir.path(), NAME, {}, "/", [&](auto, auto) { ++callbacks; });
            EXPECT_TRUE(result);
            // A failed claim is counted as handed over, so the registered count is still checked.
            return result ? std::move(*result) : platform::single_instance::Claim { Outcome::handed_over, nullptr };
        }));
    }
    std::vector<platform::single_instance::Claim> claims;
    for (auto& launch : launches)
        claims.push_back(launch.get());
    auto registered = std::count_if(claims.begin(), claims.end(), [](auto& c) { return c.outcome == Outcome::registered; });
    EXPECT_EQ(registered, 1);
    // Callbacks run on the listener thread, so the count is polled rather than read at once.
    EXPECT_EQ(settled(callbacks, 5), 5);
}

TEST(SingleInstance, ReleaseRemovesTheSocketAndLetsTheNextLaunchRegister)
{
    TempDir dir;
    auto first = claim(dir.path(), NAME, {}, "/", nullptr);
    ASSERT_TRUE(first && first->outcome == Outcome::registered);
    first->instance->release();
    // A second release must do no harm.
    first->instance->release();
    EXPECT_FALSE(std::filesystem::exists(dir / "com.velto.finder.sock"));

    auto next = claim(dir.path(), NAME, {}, "/", nullptr);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->outcome, Outcome::registered);
}

TEST(SingleInstance, UnusableFolderIsAnErrorForTheCallerToIgnore)
{
    TempDir dir;
    // A regular file where the folder should be makes creating it fail with kind unusable.
    write_file(dir / "runtime", "not a folder");
    auto launch = claim(dir / "runtime", NAME, {}, "/", nullptr);
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error().kind(), ClaimError::Kind::unusable);
    EXPECT_THAT(launch.error().message(), testing::StartsWith("cannot create " + (dir / "runtime").string()));

    // 200 name characters make the socket path longer than sun_path can hold.
    auto long_name = claim(dir.path(), std::string(200, 'x'), {}, "/", nullptr);
    ASSERT_FALSE(long_name);
    EXPECT_THAT(long_name.error().message(), testing::StartsWith("socket path too long"));
}

TEST(SingleInstance, HungInstanceIsNoAnswerNotAHang)
{
    // Each hang kind is tried with a 300 ms bound; the 20 s wait only catches a claim that ignores
    // its bound.
    for (auto hang : { Hang::lock_only, Hang::stopped, Hang::backlog_full }) {
        SCOPED_TRACE(static_cast<int>(hang));
        TempDir dir;
        HungInstance hung(dir, hang);
        auto later = launch(dir, 300ms);
        ASSERT_EQ(later.wait_for(20s), std::future_status::ready) << "the claim waits past its bound";
        auto result = later.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ClaimError::Kind::no_answer);
        // The message reports the bound that was used.
        EXPECT_THAT(result.error().message(), testing::HasSubstr("did not answer within 300 ms"));
    }
}

TEST(SingleInstance, UnfinishedClientDoesNotLockOutLaunches)
{
    // A silent client connects and never sends; a dribbling one sends a byte every 50 ms for up to
    // 5 s.
    enum class Client { silent, dribbling };
    for (auto client : { Client::silent, Client::dribbling }) {
        SCOPED_TRACE(client == Client::silent ? "silent" : "dribbling");
        TempDir dir;
        std::atomic<int> callbacks { 0 };
        auto first = claim(dir.path(), NAME, {}, "/", [&](auto, auto) { ++callbacks; });
        ASSERT_TRUE(first && first->outcome == Outcome::registered);

        // Connected first, so the listener takes it before the later launch.
        UniqueFd bad(connect_to(dir));
        ASSERT_TRUE(bad);
        std::atomic<bool> stop { false };
        std::thread dribbler;
        if (client == Client::dribbling) {
            dribbler = std::thread([&] {
                // Never the final NUL, and never long enough between bytes for a per-read timeout.
                for (int i = 0; i < 100 && !stop; ++i) {
                    (void)!::send(bad.get(), "x", 1, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(50ms);
                }
            });
        }
        // The later launch must be handed over while the bad client still holds its connection
        // open.
        auto later = launch(dir);
        auto status = later.wait_for(20s);
        // The dribbler is stopped and joined before any ASSERT can return, since destroying a
        // joinable std::thread calls std::terminate, and before bad closes at the end of the
        // scope.
        stop = true;
        if (dribbler.joinable())
            dribbler.join();
        ASSERT_EQ(status, std::future_status::ready);
        auto result = later.get();
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->outcome, Outcome::handed_over);
        EXPECT_EQ(settled(callbacks, 1), 1);
    }
}

TEST(SingleInstance, EarlyLaunchesAreAcknowledgedAndDropped)
{
    TempDir dir;
    // Outlives the instance whose listener sets it.
    std::promise<void> called;
    auto first = claim(dir.path(), NAME, {}, "/", nullptr);
    ASSERT_TRUE(first && first->outcome == Outcome::registered);

    // With no callback set, the hand-over is still acknowledged.
    auto early = claim(dir.path(), NAME, {}, "/", nullptr);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->outcome, Outcome::handed_over);

    // A second set_value would throw, so had the early launch been kept and replayed to this
    // callback, the test would show it.
    first->instance->set_callback([&](auto, auto) { called.set_value(); });
    auto later = claim(dir.path(), NAME, {}, "/", nullptr);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->outcome, Outcome::handed_over);
    EXPECT_EQ(called.get_future().wait_for(10s), std::future_status::ready);
}
