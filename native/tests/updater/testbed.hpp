#pragma once

// What the updater's tests run against: a local HTTPS server with a throwaway
// certificate authority, and minisign key pairs made at test time.

#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace updater_tests {

namespace fs = std::filesystem;

// Set at build time.
inline const fs::path NETNS_DIR = VELTO_NETNS_DIR;
inline constexpr const char* HOST = "stable.download.velto.example";

// A child process started by the test, ended by it.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        int fds[2];
        // On failure m_pid and m_out stay -1, so line and wait return at once.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends are close-on-exec, so only this dup2 copy on standard output reaches the
        // child.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // posix_spawnp searches PATH for args[0].
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~Child()
    {
        // A child that is still running, or was never reaped by wait, is sent SIGTERM and then
        // reaped.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of standard output, waiting at most `bound`.
    std::optional<std::string> line(std::chrono::milliseconds bound)
    {
        auto deadline = std::chrono::steady_clock::now() + bound;
        std::string text;
        while (m_out >= 0) {
            // The remaining time is recomputed for each byte, so the whole line shares one bound.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p { m_out, POLLIN, 0 };
            // A timeout, a poll error or a closed pipe gives nullopt and discards any partial
            // text.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char c;
            // Reading one byte at a time means nothing past the newline is taken from the pipe.
            if (::read(m_out, &c, 1) != 1)
                return std::nullopt;
            if (c == '\n')
                return text;
            text += c;
        }
        return std::nullopt;
    }

    // Waits for the end, within `bound`; the exit status or -1.
    int wait(std::chrono::milliseconds bound)
    {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG polls every 20ms; once the child is reaped, m_pid is cleared so the
            // destructor does not signal that pid.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // Death by a signal reports -1, the same as a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t m_pid { -1 };
    int m_out { -1 };
};

inline bool run(const std::vector<std::string>& argv)
{
    Child child(argv);
    // Only exit status 0 within 60s counts; on a timeout the destructor terminates the child.
    return child.wait(std::chrono::seconds(60)) == 0;
}

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string to_base64(std::string_view bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating NUL, which is dropped here.
    out.resize(out.size() - 1);
    return out;
}

// A minisign key pair made now; the secret key never leaves the test's folder.
struct KeyPair {
    fs::path public_file;
    fs::path secret_file;

    static KeyPair make(const fs::path& folder, const std::string& name)
    {
        KeyPair keys { folder / (name + ".pub"), folder / (name + ".key") };
        // A failed generation is recorded as a test failure, but the paths are returned anyway.
        EXPECT_TRUE(run({ "minisign", "-G", "-f", "-W", "-p", keys.public_file, "-s", keys.secret_file }));
        return keys;
    }

    // The public key in the form of the build setting.
    std::string setting() const { return to_base64(read_file(public_file)); }

    // The text of a signature file for `file`.
    std::string sign(const fs::path& file, bool legacy = false, std::string comment = "velto-finder 1.0.5") const
    {
        // The signature is written beside the file with a .minisig suffix, and its text is
        // returned.
        auto out = file.string() + ".minisig";
        std::vector<std::string> argv { "minisign", "-S", "-s", secret_file, "-m", file, "-x", out, "-t", comment };
        if (legacy)
            argv.push_back("-l");
        EXPECT_TRUE(run(argv));
        return read_file(out);
    }
};

// The HTTPS server of tests/netns on loopback, under the stable download host.
class Server {
public:
    explicit Server(const fs::path& folder)
        : m_folder(folder)
    {
        fs::create_directories(root());
        // The script writes certificate files into folder, and the server below is started with
        // them.
        EXPECT_TRUE(run({ "bash", NETNS_DIR / "https.sh", folder, HOST }));
        m_child.emplace(std::vector<std::string> { "python3", NETNS_DIR / "update_server.py", "--root", root(), "--cert",
            folder / "server.pem", "--key", folder / "server.key" });
        // The server must print "port N" as its first line within 20 seconds; e.g. "port 8443"
        // sets m_port to 8443.
        auto line = m_child->line(std::chrono::seconds(20));
        if (line && line->starts_with("port "))
            m_port = std::stoi(line->substr(5));
        // m_port stays 0 when no such line came.
        EXPECT_NE(m_port, 0) << "the HTTPS server did not start";
    }

    fs::path root() const { return m_folder / "root"; }
    fs::path ca_file() const { return m_folder / "ca.pem"; }
    std::string resolve() const { return std::string(HOST) + ":" + std::to_string(m_port) + ":127.0.0.1"; }
    std::string url(std::string_view path) const
    {
        return "https://" + std::string(HOST) + ":" + std::to_string(m_port) + std::string(path);
    }

private:
    fs::path m_folder;
    // Optional so the child is started only after the certificate script has run.
    std::optional<Child> m_child;
    int m_port { 0 };
};

}
