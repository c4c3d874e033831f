/*
 * Wraps the test HTTPS server as a child python process. The constructor spawns it with pipes on
 * its stdin and stdout and reads the port it prints on its first line. The destructor closes its
 * stdin and waits for it to exit. options() builds client settings that route each download host
 * to that loopback port. requests(), paths() and wait_for_requests() read the
 * one-JSON-object-per-line log that the server writes into the temporary folder.
 */
#pragma once

// Runs tests/support/https_server.py on loopback for one test: a throwaway
// certificate for the three download hosts, an ephemeral port, and the log
// of the requests that reached it.

#include "config/build_settings.hpp"
#include "platform/http/client.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velto_tests {

// The three hosts come from the build settings; index 0 is the host that stable_url and most tests
// use.
inline const std::vector<std::string> DOWNLOAD_HOSTS { velto_finder_lib::config::DOWNLOAD_HOST_STABLE,
    velto_finder_lib::config::DOWNLOAD_HOST_TESTING, velto_finder_lib::config::DOWNLOAD_HOST_UNSTABLE };

inline std::string stable_url(std::string_view path)
{
    return "https://" + DOWNLOAD_HOSTS[0] + std::string(path);
}

class HttpsServer {
public:
    HttpsServer()
    {
        // The client must reach this server directly, whatever the environment says.
        for (auto name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            unsetenv(name);

        int to_child[2], from_child[2];
        // Both pipes are close-on-exec, so in the child only the ends duplicated onto stdin and
        // stdout survive.
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::string hosts = DOWNLOAD_HOSTS[0] + "," + DOWNLOAD_HOSTS[1] + "," + DOWNLOAD_HOSTS[2];
        std::string folder = m_dir.path().string();
        std::string script = VELTO_HTTPS_SERVER;
        // The arguments are the script path, the folder for the certificate and request log, and
        // the comma-separated host list.
        char* argv[] = { const_cast<char*>("python3"), script.data(), folder.data(), hosts.data(), nullptr };
        if (posix_spawnp(&m_pid, "python3", &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        // The parent closes its copy of the child's write end so read_port gets end of file if the
        // child exits early.
        close(from_child[1]);
        // The write end of the child's stdin stays open until the destructor closes it.
        m_stdin = to_child[1];
        m_port = read_port(from_child[0]);
        close(from_child[0]);
    }

    ~HttpsServer()
    {
        if (m_stdin >= 0)
            close(m_stdin);
        if (m_pid <= 0)
            return;
        // Waits up to 100 × 50 ms = 5 s for the child to exit on its own, then kills it and reaps
        // it.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }

    bool started() const { return m_port != 0; }

    // Options that send the download hosts' connections here and trust its certificate.
    platform::http::Options options() const
    {
        platform::http::Options options;
        for (const auto& host : DOWNLOAD_HOSTS) {
            options.allow.push_back("https://" + host + "/kiv/*");
            options.connect_to.push_back(host + ":443:127.0.0.1:" + std::to_string(m_port));
        }
        // cert.pem lives in the temporary folder given to the script.
        options.ca_file = (m_dir / "cert.pem").string();
        return options;
    }

    // The requests that arrived, oldest first.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> out;
        // A missing log file yields an empty list.
        std::ifstream log(m_dir / "requests.log");
        for (std::string line; std::getline(log, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& request : requests())
            out.push_back(request["path"].get<std::string>());
        return out;
    }

    // Waits (at most 10 s) until `count` requests have arrived.
    bool wait_for_requests(std::size_t count) const
    {
        // Polls the log every 50 ms, up to 200 times.
        for (int i = 0; i < 200 && requests().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return requests().size() >= count;
    }

private:
    std::uint16_t read_port(int fd)
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Reads until a newline arrives or 60 s pass. An empty poll just retries, while end of
        // file or a read error stops the loop.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p { fd, POLLIN, 0 };
            if (poll(&p, 1, 1000) <= 0)
                continue;
            char buffer[64];
            auto n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, std::size_t(n));
        }
        try {
            // stoul stops at the trailing newline; text with no leading digits, as after an early
            // exit, throws and gives 0, which started() treats as not started.
            return static_cast<std::uint16_t>(std::stoul(line));
        } catch (const std::exception&) {
            return 0;
        }
    }

    test_support::TempDir m_dir;
    pid_t m_pid { -1 };
    int m_stdin { -1 };
    std::uint16_t m_port { 0 };
};

}
