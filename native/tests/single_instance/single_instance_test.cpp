#include "platform/single_instance/single_instance.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <future>

using namespace std::chrono_literals;
using platform::single_instance::claim;
using platform::single_instance::Outcome;
using test_support::TempDir;
using test_support::write_file;

namespace {

constexpr const char* NAME = "com.velto.finder";

struct HandOver {
    std::vector<std::string> argv;
    std::string cwd;
};

}

TEST(SingleInstance, LaterLaunchHandsOverArgumentsAndTheFirstIsCalledBack)
{
    TempDir dir;
    std::promise<HandOver> received;
    auto first = claim(dir.path(), NAME, {}, "/", [&](std::vector<std::string> argv, std::string cwd) {
        received.set_value({ std::move(argv), std::move(cwd) });
    });
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(first->outcome, Outcome::registered);

    auto second = claim(dir.path(), NAME, { "velto-finder", "", "--x" }, "/home/u", nullptr);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->outcome, Outcome::handed_over);
    EXPECT_EQ(second->instance, nullptr);

    auto future = received.get_future();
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
    for (int i = 0; i < 6; ++i) {
        launches.push_back(std::async(std::launch::async, [&] {
            auto result = claim(dir.path(), NAME, {}, "/", [&](auto, auto) { ++callbacks; });
            EXPECT_TRUE(result);
            return result ? std::move(*result) : platform::single_instance::Claim { Outcome::handed_over, nullptr };
        }));
    }
    std::vector<platform::single_instance::Claim> claims;
    for (auto& launch : launches)
        claims.push_back(launch.get());
    auto registered = std::count_if(claims.begin(), claims.end(), [](auto& c) { return c.outcome == Outcome::registered; });
    EXPECT_EQ(registered, 1);
    for (int i = 0; i < 1000 && callbacks < 5; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(callbacks, 5);
}

TEST(SingleInstance, ReleaseRemovesTheSocketAndLetsTheNextLaunchRegister)
{
    TempDir dir;
    auto first = claim(dir.path(), NAME, {}, "/", nullptr);
    ASSERT_TRUE(first && first->outcome == Outcome::registered);
    first->instance->release();
    first->instance->release();
    EXPECT_FALSE(std::filesystem::exists(dir / "com.velto.finder.sock"));

    auto next = claim(dir.path(), NAME, {}, "/", nullptr);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->outcome, Outcome::registered);
}

TEST(SingleInstance, UnusableFolderIsAnErrorForTheCallerToIgnore)
{
    TempDir dir;
    write_file(dir / "runtime", "not a folder");
    auto launch = claim(dir / "runtime", NAME, {}, "/", nullptr);
    ASSERT_FALSE(launch);
    EXPECT_THAT(launch.error().message(), testing::StartsWith("cannot create " + (dir / "runtime").string()));

    auto long_name = claim(dir.path(), std::string(200, 'x'), {}, "/", nullptr);
    ASSERT_FALSE(long_name);
    EXPECT_THAT(long_name.error().message(), testing::StartsWith("socket path too long"));
}
