/*
 * Tests `served_policy` and `insert_nonces`. `served_policy` keeps the configured directives and
 * adds or extends `script-src` with `'self'`, then nonce sources, then global and page hashes.
 * `insert_nonces` replaces each placeholder with a fresh value from a generator and reports the
 * matching nonce sources.
 */
#include "platform/shell/csp.hpp"

#include <gtest/gtest.h>

using namespace platform::shell;

namespace {

// Four directives with `style-src` exempt and no `script-src`, so any `script-src` in the output
// was added by `served_policy`.
Csp configured()
{
    return { { { "default-src", "'self'" }, { "img-src", "'self' data:" }, { "style-src", "'self' 'unsafe-inline'" },
                 { "connect-src", "ipc: http://ipc.localhost" } },
        { "style-src" } };
}

}

TEST(Csp, ServedPageGetsSelfThenHashesAndLeavesStyleAlone)
{
    std::string_view hashes[] = { "'sha256-a'", "'sha256-b'" };
    auto policy = served_policy(configured(), {}, hashes, {});
    EXPECT_EQ(policy,
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
        "connect-src ipc: http://ipc.localhost; script-src 'self' 'sha256-a' 'sha256-b'");
}

TEST(Csp, NoncesComeBeforeHashesAndSelfIsNotRepeated)
{
    auto csp = configured();
    // With `script-src` already configured, its sources stay first and `'self'` is not added
    // again. The additions follow in nonce, global, page order.
    csp.directives.push_back({ "script-src", "'self' 'wasm-unsafe-eval'" });
    std::string nonces[] = { "'nonce-7'" };
    std::string_view global[] = { "'sha256-g'" };
    std::string_view page[] = { "'sha256-p'" };
    auto policy = served_policy(csp, nonces, global, page);
    EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval' 'nonce-7' 'sha256-g' 'sha256-p'"), std::string::npos)
        << policy;
}

TEST(Csp, ExemptDirectivesAndNothingToAddLeaveThePolicyAsConfigured)
{
    auto csp = configured();
    csp.exempt.push_back("script-src");
    std::string_view global[] = { "'sha256-g'" };
    // An exempt `script-src`, or nothing to add, means no `script-src` is emitted at all.
    EXPECT_EQ(served_policy(csp, {}, global, {}).find("script-src"), std::string::npos);
    EXPECT_EQ(served_policy(configured(), {}, {}, {}).find("script-src"), std::string::npos);
}

TEST(Csp, EveryPlaceholderGetsItsOwnFreshNonce)
{
    // The generator pre-increments from 41, so the two placeholders get 42 and 43 in document
    // order, the style tag included.
    std::uint64_t next = 41;
    auto page = insert_nonces("<script nonce=\"__VELTO_SCRIPT_NONCE__\"></script><style nonce=\"__VELTO_SCRIPT_NONCE__\">",
        [&] { return ++next; });
    EXPECT_EQ(page.html, "<script nonce=\"42\"></script><style nonce=\"43\">");
    EXPECT_EQ(page.nonce_sources, (std::vector<std::string> { "'nonce-42'", "'nonce-43'" }));
    // A page without placeholders yields no nonce sources.
    EXPECT_TRUE(insert_nonces("<p>plain</p>", random_nonce).nonce_sources.empty());
}
