/*
 * Builds the Content-Security-Policy header of a served HTML page. insert_nonces swaps each
 * placeholder for a fresh number and collects the matching nonce sources. served_policy merges
 * those and the script hashes into script-src, then joins the directives into header text.
 * random_nonce draws the numbers from getrandom.
 */
#include "platform/shell/csp.hpp"

#include <sys/random.h>

#include <algorithm>
#include <sstream>

namespace platform::shell {

namespace {

std::vector<std::string> split_sources(std::string_view value)
{
    std::vector<std::string> sources;
    std::istringstream in { std::string(value) };
    std::string source;
    // Sources split on any whitespace, so runs of spaces produce no empty sources.
    while (in >> source)
        sources.push_back(source);
    return sources;
}

void add_missing(std::vector<std::string>& sources, std::string_view source)
{
    if (std::find(sources.begin(), sources.end(), source) == sources.end())
        sources.emplace_back(source);
}

}

NoncedPage insert_nonces(std::string_view html, const std::function<std::uint64_t()>& random)
{
    NoncedPage page;
    std::size_t from = 0;
    while (true) {
        auto at = html.find(NONCE_PLACEHOLDER, from);
        // Copies the text up to the next placeholder, or the rest when none is left.
        page.html.append(html.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            break;
        auto nonce = std::to_string(random());
        page.html += nonce;
        page.nonce_sources.push_back("'nonce-" + nonce + "'");
        from = at + NONCE_PLACEHOLDER.size();
    }
    return page;
}

std::string served_policy(const Csp& csp, std::span<const std::string> nonce_sources,
    std::span<const std::string_view> global_hashes, std::span<const std::string_view> page_hashes)
{
    auto directives = csp.directives;
    // An exempt script-src goes out exactly as configured, with no nonces or hashes.
    bool script_exempt = std::find(csp.exempt.begin(), csp.exempt.end(), "script-src") != csp.exempt.end();
    bool extend = !nonce_sources.empty() || !global_hashes.empty() || !page_hashes.empty();
    // When anything is added, 'self' is added too. Duplicates are skipped, so a configured source
    // keeps its place.
    if (extend && !script_exempt) {
        auto it = std::find_if(directives.begin(), directives.end(),
            [](const CspDirective& d) { return d.name == "script-src"; });
        if (it == directives.end()) {
            // A policy without script-src gets one appended at its end.
            directives.push_back({ "script-src", "" });
            it = directives.end() - 1;
        }
        auto sources = split_sources(it->value);
        add_missing(sources, "'self'");
        for (const auto& nonce : nonce_sources)
            add_missing(sources, nonce);
        for (auto hash : global_hashes)
            add_missing(sources, hash);
        for (auto hash : page_hashes)
            add_missing(sources, hash);
        it->value.clear();
        for (const auto& source : sources) {
            if (!it->value.empty())
                it->value += ' ';
            it->value += source;
        }
    }
    std::string policy;
    for (const auto& directive : directives) {
        if (!policy.empty())
            policy += "; ";
        policy += directive.name;
        // A directive with an empty value is written as its bare name.
        if (!directive.value.empty()) {
            policy += ' ';
            policy += directive.value;
        }
    }
    return policy;
}

std::uint64_t random_nonce()
{
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    // getrandom may fill fewer bytes than asked or return -1. The loop retries until all eight
    // bytes are set.
    while (got < sizeof value) {
        auto n = getrandom(bytes + got, sizeof value - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    return value;
}

}
