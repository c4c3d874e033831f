/*
 * Keeps the origin's cookies as an ordered list of name and value pairs, fed by document.cookie
 * writes and read back as one string or as JSON. write splits the text into the pair and its
 * attributes. Max-Age, Expires and Domain then decide whether it deletes, is refused or stores. A
 * stored cookie replaces a same-named value in place, or is appended with the first one evicted at
 * the limit. parse_cookie_date reads Expires token by token. The list stays in insertion order,
 * which read and to_json both keep.
 */
#include "platform/shell/cookie_jar.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace platform::shell {

namespace {

// Browsers' limits: a longer cookie is refused, the oldest cookie gives way to a new one.
constexpr std::size_t MAX_COOKIE_SIZE = 4096;
constexpr std::size_t MAX_COOKIES = 180;

std::string_view trim(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A token that begins with `min` to `max` digits, followed by its end or a non-digit.
std::optional<int> leading_number(std::string_view token, std::size_t min, std::size_t max)
{
    std::size_t count = 0;
    while (count < token.size() && is_digit(token[count]))
        ++count;
    if (count < min || count > max)
        return std::nullopt;
    int value = 0;
    // The first count characters are all digits, so from_chars reads them whole. With at most four
    // digits the value fits an int.
    std::from_chars(token.data(), token.data() + count, value);
    return value;
}

struct Clock {
    int hour, minute, second;
};

// "h:m:s", each part one or two digits, then the token's end or a non-digit.
std::optional<Clock> parse_time(std::string_view token)
{
    std::array<int, 3> parts {};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto part = leading_number(token, 1, 2);
        if (!part)
            return std::nullopt;
        parts[i] = *part;
        // leading_number took one or two digits; a digit at index 1 means two were taken. For
        // example, "9:05:30" yields 9, 5 and 30, while "9:05" fails for lack of a third part.
        std::size_t digits = token.size() > 1 && is_digit(token[1]) ? 2 : 1;
        token.remove_prefix(digits);
        if (i < 2) {
            if (token.empty() || token.front() != ':')
                return std::nullopt;
            token.remove_prefix(1);
        }
    }
    return Clock { parts[0], parts[1], parts[2] };
}

std::optional<unsigned> parse_month(std::string_view token)
{
    static constexpr std::array<std::string_view, 12> MONTHS { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug",
        "sep", "oct", "nov", "dec" };
    // Only the first three letters count, so "September" and "sep" both give 9.
    if (token.size() < 3)
        return std::nullopt;
    for (unsigned i = 0; i < MONTHS.size(); ++i) {
        if (equals_ignoring_case(token.substr(0, 3), MONTHS[i]))
            return i + 1;
    }
    return std::nullopt;
}

bool is_date_delimiter(unsigned char c)
{
    // Tab, space through '/', ';' through '@', '[' through '`' and '{' through '~' split tokens.
    // Digits, letters and ':' stay inside a token.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60)
        || (c >= 0x7B && c <= 0x7E);
}

// Max-Age: an optional "-" and digits; nothing for any other text.
std::optional<long long> parse_max_age(std::string_view text)
{
    bool negative = text.starts_with('-');
    auto digits = negative ? text.substr(1) : text;
    if (digits.empty() || !std::ranges::all_of(digits, is_digit))
        return std::nullopt;
    if (negative)
        return -1;
    // Only its sign matters: every positive age outlives the session.
    return std::ranges::any_of(digits, [](char c) { return c != '0'; }) ? 1 : 0;
}

}

std::optional<std::chrono::sys_seconds> parse_cookie_date(std::string_view text)
{
    std::optional<Clock> time;
    std::optional<int> day, year;
    std::optional<unsigned> month;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_date_delimiter(static_cast<unsigned char>(text[at])))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[end])))
            ++end;
        auto token = text.substr(at, end - at);
        at = end;
        if (token.empty())
            continue;
        // Each token fills the first still-empty field it parses as, in the order time, day,
        // month, year. For "Wed, 09 Jun 2021 10:18:14 GMT": "09" fails as a time and becomes day
        // 9, "Jun" month 6, "2021" year, "10:18:14" the time. "Wed" and "GMT" match nothing.
        if (!time && (time = parse_time(token)))
            continue;
        if (!day && (day = leading_number(token, 1, 2)))
            continue;
        if (!month && (month = parse_month(token)))
            continue;
        if (!year)
            year = leading_number(token, 2, 4);
    }
    if (!time || !day || !month || !year)
        return std::nullopt;
    // Two-digit years map 70–99 to 1970–1999 and 0–69 to 2000–2069, so "21" becomes 2021.
    if (*year >= 70 && *year <= 99)
        *year += 1900;
    else if (*year <= 69)
        *year += 2000;
    if (*year < 1601 || time->hour > 23 || time->minute > 59 || time->second > 59)
        return std::nullopt;
    std::chrono::year_month_day date { std::chrono::year { *year }, std::chrono::month { *month },
        std::chrono::day { static_cast<unsigned>(*day) } };
    // ok() rejects a day past the month's end, such as 31 February.
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days { date } + std::chrono::hours { time->hour } + std::chrono::minutes { time->minute }
        + std::chrono::seconds { time->second };
}

CookieJar::CookieJar(std::string host)
    : m_host(std::move(host))
{
}

bool CookieJar::write(std::string_view text, std::chrono::system_clock::time_point now)
{
    // A control character makes the whole write void.
    if (std::ranges::any_of(text, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }))
        return false;
    // The pair ends at the first ';' or at the end of the text; what follows is attributes.
    auto pair_end = std::min(text.find(';'), text.size());
    auto pair = text.substr(0, pair_end);
    auto equals = pair.find('=');
    // A pair without "=" is a nameless cookie.
    auto name = std::string(trim(equals == std::string_view::npos ? std::string_view {} : pair.substr(0, equals)));
    auto value = std::string(trim(equals == std::string_view::npos ? pair : pair.substr(equals + 1)));
    // A write with nothing on either side of '=' is ignored. So is one whose name and value
    // together pass MAX_COOKIE_SIZE.
    if ((name.empty() && value.empty()) || name.size() + value.size() > MAX_COOKIE_SIZE)
        return false;

    std::optional<long long> max_age;
    bool expires_past = false;
    auto attributes = text.substr(pair_end);
    while (!attributes.empty()) {
        // Drops the ';' that opens each attribute.
        attributes.remove_prefix(1);
        auto end = std::min(attributes.find(';'), attributes.size());
        auto attribute = attributes.substr(0, end);
        attributes = attributes.substr(end);
        auto separator = attribute.find('=');
        auto key = trim(attribute.substr(0, separator));
        auto argument = separator == std::string_view::npos ? std::string_view {} : trim(attribute.substr(separator + 1));
        // An unparsable Max-Age or Expires is skipped. A later valid one of the same kind
        // overrides an earlier one.
        if (equals_ignoring_case(key, "max-age")) {
            if (auto age = parse_max_age(argument))
                max_age = age;
        } else if (equals_ignoring_case(key, "expires")) {
            if (auto date = parse_cookie_date(argument))
                expires_past = *date <= now;
        } else if (equals_ignoring_case(key, "domain") && !argument.empty()) {
            if (argument.starts_with('.'))
                argument.remove_prefix(1);
            // A Domain naming any other host, compared without a leading dot and ignoring case,
            // voids the whole write.
            if (!equals_ignoring_case(argument, m_host))
                return false;
        }
    }
    // A valid Max-Age outranks Expires: "a=1; Max-Age=10; Expires=<past date>" keeps the cookie.
    bool expired = max_age ? *max_age <= 0 : expires_past;

    auto existing = std::ranges::find(m_cookies, name, &Cookie::name);
    // Cookies are matched by name alone, the empty name included. Deleting one that is absent
    // reports no change.
    if (expired) {
        if (existing == m_cookies.end())
            return false;
        m_cookies.erase(existing);
        return true;
    }
    // A new value keeps the old cookie's place, as it keeps its creation time.
    if (existing != m_cookies.end()) {
        // An identical value leaves the jar unchanged, so false is returned.
        if (existing->value == value)
            return false;
        existing->value = std::move(value);
        return true;
    }
    if (m_cookies.size() == MAX_COOKIES)
        m_cookies.erase(m_cookies.begin());
    m_cookies.push_back({ std::move(name), std::move(value) });
    return true;
}

std::string CookieJar::read() const
{
    std::string text;
    for (const auto& cookie : m_cookies) {
        if (!text.empty())
            text += "; ";
        // A nameless cookie reads as its bare value, mirroring how write stores a pair without
        // '='.
        if (!cookie.name.empty())
            text += cookie.name + "=";
        text += cookie.value;
    }
    return text;
}

std::string CookieJar::to_json() const
{
    auto pairs = nlohmann::json::array();
    for (const auto& cookie : m_cookies)
        pairs.push_back({ cookie.name, cookie.value });
    nlohmann::json jar { { "cookies", std::move(pairs) }, { "text", read() } };
    // Invalid UTF-8 in a name or value is replaced rather than making dump throw.
    return jar.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}
