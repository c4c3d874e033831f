/*
 * Drives the updater's check and download_and_install against a local HTTPS test server, two key
 * pairs and a package of about 700 KiB, all shared by the suite. SetUpTestSuite builds the server,
 * keys and package once. SetUp gives each test its own folder holding an installed binary with
 * known content and mode 0755, and settings() points the updater at that binary, the trusted key,
 * and the server's CA file and host resolution. Each test publishes manifests or routes into the
 * server root, then compares the result or the exact error text. After any failed install, the
 * tests also check that the binary is untouched and that nothing staged stays beside it.
 */
#include "testbed.hpp"

#include "platform/updater/updater.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace platform::updater;
using namespace updater_tests;

namespace {

// Used both as the manifest's platform key and as Settings::platform, so a published package
// matches what the updater asks for.
const std::string PLATFORM = this_platform();

// One server, one pair of keys and one package for the whole suite.
class UpdaterTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps concurrent runs of the suite apart; remove_all clears anything a
        // previous run with the same id left behind.
        s_folder = fs::temp_directory_path() / ("velto-updater-test-" + std::to_string(::getpid()));
        fs::remove_all(s_folder);
        fs::create_directories(s_folder / "keys");
        // These objects live from suite setup to teardown; TearDownTestSuite deletes them before
        // removing the folder they use.
        s_server = new Server(s_folder / "server");
        s_trusted = new KeyPair(KeyPair::make(s_folder / "keys", "trusted"));
        s_other = new KeyPair(KeyPair::make(s_folder / "keys", "other"));
        // A package large enough for several progress steps.
        std::string package;
        // The loop stops at the first line that brings the text to at least 716800 bytes; each
        // line carries its own number, so no two lines are alike.
        for (int i = 0; package.size() < 700 * 1024; ++i)
            package += "velto-finder 1.0.5 package line " + std::to_string(i) + "\n";
        write_file(s_server->root() / "package", package);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_trusted;
        delete s_other;
        fs::remove_all(s_folder);
    }

    void SetUp() override
    {
        // Each test gets a folder named after it, so its installs never touch another test's
        // files.
        m_folder = s_folder / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_folder / "bin");
        // This content and the 0755 mode are what the install checks compare against: success must
        // replace the content but keep the mode, and failure must leave both as they are.
        write_file(target(), "installed 1.0.4\n");
        fs::permissions(target(), fs::perms(0755));
    }

    fs::path target() const { return m_folder / "bin" / "velto-finder"; }

    // The network entry gives the updater the server's CA file and a host resolution to the local
    // server; CheckTrustsOnlyKnownAuthorities removes the CA file to show the server is not
    // accepted without it.
    Settings settings(std::string_view manifest_path = "/apps/finder/latest.json") const
    {
        Settings s;
        s.endpoint = s_server->url(manifest_path);
        s.pubkey = s_trusted->setting();
        s.current_version = "1.0.4";
        s.platform = PLATFORM;
        s.target = target();
        s.network = { s_server->ca_file(), { s_server->resolve() } };
        return s;
    }

    // Publishes a manifest at `path` with one package for this platform.
    static void publish(std::string_view path, std::string version, std::string url, std::string signature = "sig")
    {
        nlohmann::json manifest { { "version", version }, { "notes", "Release notes" },
            { "pub_date", "2026-12-01T12:00:00Z" },
            { "platforms", { { PLATFORM, { { "url", url }, { "signature", signature } } } } } };
        // path starts with '/', and joining an absolute path with / would replace the root
        // entirely, so the leading slash is dropped to keep the file under the server root.
        auto file = s_server->root() / std::string(path.substr(1));
        fs::create_directories(file.parent_path());
        write_file(file, manifest.dump());
    }

    // The server reads routes.json for per-path behaviour; the keys used here are location, a
    // redirect target, and truncate, which names a file to serve cut short.
    static void route(const nlohmann::json& routes) { write_file(s_server->root() / "routes.json", routes.dump()); }

    inline static fs::path s_folder;
    inline static Server* s_server { nullptr };
    inline static KeyPair* s_trusted { nullptr };
    inline static KeyPair* s_other { nullptr };
    fs::path m_folder;
};

// Returns the error text, or a fixed marker on success, so that EXPECT_EQ against an expected
// error prints a readable mismatch instead of calling error() on a result that holds a value.
std::string error_of(const auto& result)
{
    return result ? std::string("(no error)") : result.error().message();
}

}

TEST_F(UpdaterTest, CheckTable)
{
    auto url = s_server->url("/package");
    for (auto name : { "big", "broken", "platform" })
        fs::create_directories(s_server->root() / name);
    // This file is one byte over MAX_MANIFEST_BYTES; the expected error below spells the limit as
    // 65536, so the constant and the message must stay in step.
    write_file(s_server->root() / "big" / "latest.json", std::string(MAX_MANIFEST_BYTES + 1, ' '));
    // The JSON is cut off after its first key, so it does not parse.
    write_file(s_server->root() / "broken" / "latest.json", "{\"version\":");
    publish("/newer/latest.json", "1.0.5", url);
    publish("/equal/latest.json", "1.0.4", url);
    publish("/older/latest.json", "1.0.3", url);
    // 1.0.5-rc.1 ranks above the installed 1.0.4 and is offered, while 1.0.4-rc.1 on the next line
    // ranks below it and is not.
    publish("/next-rc/latest.json", "1.0.5-rc.1", url);
    publish("/this-rc/latest.json", "1.0.4-rc.1", url);
    // This manifest parses, but its package URL is plain http, which check refuses.
    publish("/http/latest.json", "1.0.5", "http://stable.download.velto.example/package");
    {
        // This is a valid manifest whose only package is for linux-riscv64, so the current
        // platform finds none.
        nlohmann::json other { { "version", "1.0.5" }, { "platforms", { { "linux-riscv64", { { "url", url }, { "signature", "s" } } } } } };
        write_file(s_server->root() / "platform" / "latest.json", other.dump());
    }
    struct Case {
        std::string path;
        // "" for no update; otherwise the version offered or "error: " and the text.
        std::string expected;
    };
    const std::string prefix = "error: Cannot check for updates: ";
    for (const auto& c : std::vector<Case> {
             { "/newer/latest.json", "1.0.5" },
             { "/equal/latest.json", "" },
             { "/older/latest.json", "" },
             { "/next-rc/latest.json", "1.0.5-rc.1" },
             { "/this-rc/latest.json", "" },
             { "/broken/latest.json", prefix + "the update manifest is malformed: it is not JSON" },
             { "/platform/latest.json", prefix + "the update manifest has no package for " + PLATFORM },
             { "/http/latest.json",
                 prefix + "the update manifest's package address is not an https URL: http://stable.download.velto.example/package" },
             { "/missing/latest.json", prefix + "the server answered 404 for " + s_server->url("/missing/latest.json") },
             { "/big/latest.json", prefix + "the update manifest is larger than 65536 bytes" },
         }) {
        auto result = check(settings(c.path));
        if (c.expected.starts_with("error: ")) {
            // substr(7) drops the 7-character "error: " tag and leaves the message that check
            // reports.
            EXPECT_EQ(error_of(result), c.expected.substr(7)) << c.path;
            continue;
        }
        ASSERT_TRUE(result) << c.path << ": " << result.error().message();
        // check returns a result holding an optional update; an empty inner value means no update
        // and is compared as "".
        EXPECT_EQ(*result ? (*result)->version : "", c.expected) << c.path;
    }
}

TEST_F(UpdaterTest, CheckGivesVersionNotesAndPackage)
{
    publish("/apps/finder/latest.json", "1.0.5", s_server->url("/package"), "the signature");
    auto result = check(settings());
    ASSERT_TRUE(result && *result) << error_of(result);
    EXPECT_EQ((*result)->version, "1.0.5");
    // current_version comes from Settings rather than from the manifest, and the manifest's notes
    // and pub_date arrive as body and date.
    EXPECT_EQ((*result)->current_version, "1.0.4");
    EXPECT_EQ((*result)->body, "Release notes");
    EXPECT_EQ((*result)->date, "2026-12-01T12:00:00Z");
    EXPECT_EQ((*result)->url, s_server->url("/package"));
    EXPECT_EQ((*result)->signature, "the signature");
}

TEST_F(UpdaterTest, CheckTrustsOnlyKnownAuthorities)
{
    publish("/apps/finder/latest.json", "1.0.5", s_server->url("/package"));
    auto s = settings();
    // Without the server's CA file the connection must fail certificate validation; the test asks
    // only that the message mentions a certificate, not for exact wording.
    s.network.ca_file.reset();
    auto result = check(s);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("Cannot check for updates: ")) << result.error().message();
    EXPECT_NE(result.error().message().find("certificate"), std::string::npos) << result.error().message();
}

TEST_F(UpdaterTest, DownloadAndInstallTable)
{
    const auto package = read_file(s_server->root() / "package");
    // These are three valid signatures over the same package: the default prehashed form, the
    // legacy form chosen by the true flag, and one by the untrusted key, whose id differs.
    const auto prehashed = s_trusted->sign(s_server->root() / "package");
    const auto legacy = s_trusted->sign(s_server->root() / "package", true);
    const auto by_other = s_other->sign(s_server->root() / "package");
    auto flipped = package;
    // XOR with 1 flips the lowest bit of the byte a third of the way in; the length is unchanged,
    // so only the signature check can catch it.
    flipped[flipped.size() / 3] ^= 0x01;
    write_file(s_server->root() / "flipped", flipped);
    auto edited = prehashed;
    // This replaces the 35-character trusted comment with one of the same length naming another
    // version; the global signature covers that comment, so verification must fail.
    edited.replace(edited.find("trusted comment: velto-finder 1.0.5"), 35, "trusted comment: velto-finder 9.9.9");
    // The trusted key's id with another key's bytes.
    std::string forged_key;
    {
        // This takes the 56 base64 characters on the second line of a minisign public key file;
        // they decode to 42 bytes: a 2-byte algorithm tag, an 8-byte key id, then the 32-byte key.
        auto line = [](const std::string& file) { return file.substr(file.find('\n') + 1, 56); };
        auto decode = [](const std::string& b64) {
            // 64 bytes is room for the 42 decoded bytes; length reports how many were written, and
            // out is cut to that length.
            std::string out(64, '\0');
            std::size_t length = 0;
            sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
            out.resize(length);
            return out;
        };
        auto trusted = decode(line(read_file(s_trusted->public_file)));
        auto other = decode(line(read_file(s_other->public_file)));
        // The first 10 bytes (tag and id) come from the trusted key and the rest from the other
        // key; the assembled file text is base64-encoded once more, the form pubkey is given here.
        forged_key = to_base64("untrusted comment: minisign public key\n" + to_base64(trusted.substr(0, 10) + other.substr(10)) + "\n");
    }
    route({ { "/to-https", { { "location", s_server->url("/package") } } },
        { "/to-http", { { "location", "http://stable.download.velto.example/package" } } },
        { "/truncated", { { "truncate", "package" } } } });

    struct Case {
        std::string name;
        std::string path;
        std::string signature;
        // "" when it installs.
        std::string error;
        // This is an optional change to the settings for one case; it is empty by default and is
        // only called when set.
        std::function<void(Settings&)> adjust = {};
    };
    const std::string download = "Cannot download the update: ";
    const std::string verify = "Cannot verify the update: ";
    const std::string install = "Cannot install the update: ";
    // "wrong key" fails on the signature rather than on the key id, because the forged key carries
    // the trusted id. "signature by another key" gets its error built later from the key files.
    // The truncated case expects size - size/2 bytes missing, so that route serves the first
    // size/2 bytes.
    const std::vector<Case> cases {
        { "pre-hashed signature", "/package", prehashed, "" },
        { "legacy signature", "/package", legacy, "" },
        { "redirect to https", "/to-https", prehashed, "" },
        { "one flipped byte", "/flipped", prehashed, verify + "the package does not match its signature" },
        { "wrong key", "/package", prehashed, verify + "the package does not match its signature",
            [&](Settings& s) { s.pubkey = forged_key; } },
        { "signature by another key", "/package", by_other, "" },
        { "edited trusted comment", "/package", edited, verify + "the trusted comment does not match its signature" },
        { "truncated download", "/truncated", prehashed,
            download + "transfer closed with " + std::to_string(package.size() - package.size() / 2)
                + " bytes remaining to read (" + s_server->url("/truncated") + ")" },
        { "redirect to http", "/to-http", prehashed,
            download + s_server->url("/to-http") + " redirects to http://stable.download.velto.example/package, which is not an https URL" },
        { "missing package", "/nothing", prehashed, download + "the server answered 404 for " + s_server->url("/nothing") },
        { "oversized package", "/package", prehashed, download + "the update package is larger than 1000 bytes",
            [](Settings& s) { s.max_package_bytes = 1000; } },
        { "malformed signature", "/package", "untrusted comment: x\nAAAA\n", verify
                + "the signature is malformed: expected an untrusted comment, a signature, a trusted comment and a global signature" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The installed binary is restored before each case, so an earlier successful install
        // cannot hide a later failed one.
        write_file(target(), "installed 1.0.4\n");
        auto s = settings();
        if (c.adjust)
            c.adjust(s);
        // The fields follow the order CheckGivesVersionNotesAndPackage reads them: version,
        // current version, empty notes, no date, the package URL and its signature.
        Update update { "1.0.5", "1.0.4", "", std::nullopt, s_server->url(c.path), c.signature };
        std::uint64_t started = 0, received = 0;
        int finished = 0;
        // The callback keeps the length announced by Started, totals chunk_length over every event
        // and counts Finished events, so a success can require all three to match the package.
        auto result = download_and_install(s, update, [&](const DownloadEvent& event) {
            if (event.kind == DownloadEvent::Kind::Started)
                started = event.content_length.value_or(0);
            received += event.chunk_length;
            finished += event.kind == DownloadEvent::Kind::Finished;
        });
        auto expected = c.error;
        if (c.name == "signature by another key") {
            // minisign writes the id in its comment without leading zeros; the error names all 16 digits.
            auto id = [](const KeyPair* keys) {
                auto text = read_file(keys->public_file);
                // 11 is the length of "public key ", so start lands on the first character of the
                // id.
                auto start = text.find("public key ") + 11;
                auto digits = text.substr(start, text.find('\n', start) - start);
                // This left-pads the id to 16 characters, so a 13-character id gains 3 leading
                // zeros; the min stops the subtraction from wrapping if the text is longer than
                // 16.
                return std::string(16 - std::min<std::size_t>(digits.size(), 16), '0') + digits;
            };
            expected = verify + "it was made with key " + id(s_other) + ", not with the trusted key " + id(s_trusted);
        }
        if (expected.empty()) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(read_file(target()), package);
            // The installed file must keep the 0755 mode it was given in SetUp.
            EXPECT_EQ(static_cast<int>(fs::status(target()).permissions()), 0755);
            EXPECT_EQ(started, package.size());
            EXPECT_EQ(received, package.size());
            EXPECT_EQ(finished, 1);
        } else {
            EXPECT_EQ(error_of(result), expected);
            EXPECT_EQ(read_file(target()), "installed 1.0.4\n");
        }
        std::vector<std::string> left;
        // After every case, successful or not, the folder must hold only the binary, so any staged
        // download has to be removed.
        for (const auto& entry : fs::directory_iterator(target().parent_path()))
            left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string> { "velto-finder" }) << "no staged file stays behind";
    }
}

TEST_F(UpdaterTest, UnwritableFolderIsNamed)
{
    const auto signature = s_trusted->sign(s_server->root() / "package");
    Update update { "1.0.5", "1.0.4", "", std::nullopt, s_server->url("/package"), signature };
    auto folder = target().parent_path();
    std::string error;
    // Permission bits do not restrict root, so chmod alone cannot make the folder unwritable for
    // it.
    if (::geteuid() == 0) {
        // Root writes anywhere: the attempt runs as another user, in a child.
        fs::permissions(s_folder, fs::perms(0755));
        fs::permissions(m_folder, fs::perms(0755));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            std::string text = "(setuid failed)";
            // setgid comes first because once setuid drops root, the process can no longer change
            // its group.
            if (::setgid(65534) == 0 && ::setuid(65534) == 0)
                text = error_of(download_and_install(settings(), update, [](const DownloadEvent&) {}));
            // Only the error text crosses the pipe; _exit ends the child without running test
            // teardown or static destructors in it.
            [[maybe_unused]] auto n = ::write(fds[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        char buffer[1024];
        ssize_t n;
        // The parent closed its write end first, so read returns 0 once the child exits and the
        // loop ends.
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            error.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
    } else {
        // 0555 keeps the folder readable and searchable but not writable; it is restored right
        // after the call, so cleanup can still delete the folder even if the checks below fail.
        fs::permissions(folder, fs::perms(0555));
        error = error_of(download_and_install(settings(), update, [](const DownloadEvent&) {}));
        fs::permissions(folder, fs::perms(0755));
    }
    // The message names the folder rather than the file, and carries the system's Permission
    // denied text.
    EXPECT_EQ(error, "Cannot install the update: the folder " + folder.string() + " is not writable by this user (Permission denied)");
    EXPECT_EQ(read_file(target()), "installed 1.0.4\n");
}
