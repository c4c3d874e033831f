#pragma once

// The content-security policy of served pages: the configured directives with
// script-src extended by the page's nonces and the script hash sources.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

struct CspDirective {
    std::string name;
    std::string value;
};

struct Csp {
    std::vector<CspDirective> directives;
    // Directives the shell never changes.
    std::vector<std::string> exempt;
};

// Marks where a page wants a fresh script nonce.
inline constexpr std::string_view NONCE_PLACEHOLDER = "__VELTO_SCRIPT_NONCE__";

struct NoncedPage {
    std::string html;
    std::vector<std::string> nonce_sources; // "'nonce-<n>'"
};

// Replaces every placeholder by a fresh number from `random`.
NoncedPage insert_nonces(std::string_view html, const std::function<std::uint64_t()>& random);

// The policy header of one served HTML page.
std::string served_policy(const Csp&, std::span<const std::string> nonce_sources,
    std::span<const std::string_view> global_hashes, std::span<const std::string_view> page_hashes);

// A number from the kernel's random source.
std::uint64_t random_nonce();

}
