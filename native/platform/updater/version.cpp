/*
 * Parses semantic version text strictly and orders two versions by precedence. parse_version cuts
 * off the build metadata at the first "+", then the pre-release part at the first "-" of what is
 * left, and requires exactly three numeric core parts. compare orders the core numbers, then the
 * pre-release identifiers, and never reads the build metadata.
 */
#include "platform/updater/version.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace platform::updater {

using runtime::Error;
using runtime::Failure;

namespace {

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool identifier(std::string_view text)
{
    return !text.empty()
        && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// A numeric part: digits, no leading zero, within 64 bits.
bool number(std::string_view text, std::uint64_t& out)
{
    // A lone "0" passes but "01" does not.
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0'))
        return false;
    out = 0;
    for (char c : text) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects a value above 2^64−1 before it overflows: for "18446744073709551616" the last
        // step sees out 1844674407370955161 > (max − 6) / 10 and fails.
        if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        out = out * 10 + digit;
    }
    return true;
}

// Empty parts are kept, so "1..2" yields "1", "", "2" and an empty text yields one empty part;
// callers then reject those through identifier or number.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

}

runtime::Result<Version> parse_version(std::string_view text)
{
    auto invalid = [&] { return Failure { Error("\"" + std::string(text) + "\" is not a semantic version") }; };
    Version version;
    // Build metadata is cut first because it may itself contain "-": in "1.0.0+build-5" the dash
    // belongs to the build.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto part : split(build, '.')) {
            if (!identifier(part))
                return invalid();
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            std::uint64_t ignored;
            // A numeric pre-release identifier follows the core rules, so "01" or one too large
            // for 64 bits fails, while "0a" is alphanumeric and passes.
            if (!identifier(part) || (all_digits(part) && !number(part, ignored)))
                return invalid();
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3 || !number(core[0], version.major) || !number(core[1], version.minor)
        || !number(core[2], version.patch))
        return invalid();
    return version;
}

int compare(const Version& a, const Version& b)
{
    auto order = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = order(a.major, b.major))
        return c;
    if (int c = order(a.minor, b.minor))
        return c;
    if (int c = order(a.patch, b.patch))
        return c;
    // A pre-release comes before its release.
    if (a.pre_release.empty() || b.pre_release.empty())
        return order(a.pre_release.empty(), b.pre_release.empty());
    auto count = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        bool x_numeric = all_digits(x), y_numeric = all_digits(y);
        if (x_numeric && y_numeric) {
            // Without leading zeros, the longer digit string is the larger number, so "9" precedes
            // "10"; equal lengths compare character by character.
            if (int c = order(x.size(), y.size()))
                return c;
            if (int c = order(x, y))
                return c;
            continue;
        }
        // Numeric identifiers come before alphanumeric ones.
        if (x_numeric != y_numeric)
            return x_numeric ? -1 : 1;
        if (int c = order(x, y))
            return c;
    }
    // All shared identifiers are equal here, so the longer list wins: "1.0.0-alpha" precedes
    // "1.0.0-alpha.1".
    return order(a.pre_release.size(), b.pre_release.size());
}

}
