/*
 * Builds domain names from text or label lists and compares them. from_text splits on dots and
 * passes the labels to from_labels, which alone enforces the empty-label, 63-byte and 255-byte
 * limits. to_text is for display and repairs each label as UTF-8. equals_ignoring_case and key
 * fold only ASCII letters, so two names get the same key exactly when they are equal ignoring
 * case.
 */
#include "platform/dns/name.hpp"

#include "platform/dns/utf8.hpp"

namespace platform::dns {

using platform::runtime::Error;
using platform::runtime::Failure;

namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}

Result<Name> Name::from_labels(std::vector<std::string> labels)
{
    // Starts at 1 for the root byte, and each label adds its length byte plus its bytes: "a.bc"
    // gives 1 + 2 + 3 = 6.
    std::size_t length = 1;
    for (const auto& label : labels) {
        if (label.empty())
            return Failure { Error("empty label in name") };
        if (label.size() > MAX_LABEL_LENGTH)
            return Failure { Error("label longer than 63 bytes") };
        length += 1 + label.size();
    }
    if (length > MAX_NAME_LENGTH)
        return Failure { Error("name longer than 255 bytes") };
    return Name(std::move(labels));
}

Result<Name> Name::from_text(std::string_view text)
{
    // Only one final dot is removed, so "a.." becomes "a." and yields an empty last label, which
    // from_labels refuses.
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    std::vector<std::string> labels;
    // Both "" and "." reach this point empty and give the root. ".." becomes "." and splits into
    // two empty labels, which fail.
    if (text.empty())
        return Name();
    // Each pass takes the text up to the next dot. With no dot left, substr(0, npos) takes the
    // rest and the loop ends. Leading or doubled dots yield empty labels.
    for (;;) {
        auto dot = text.find('.');
        labels.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return from_labels(std::move(labels));
}

std::size_t Name::wire_length() const
{
    std::size_t length = 1;
    for (const auto& label : m_labels)
        length += 1 + label.size();
    return length;
}

std::string Name::to_text() const
{
    std::string text;
    for (const auto& label : m_labels) {
        if (!text.empty())
            text += '.';
        text += to_valid_utf8(label);
    }
    return text;
}

bool Name::equals_ignoring_case(const Name& other) const
{
    if (m_labels.size() != other.m_labels.size())
        return false;
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        const auto& a = m_labels[i];
        const auto& b = other.m_labels[i];
        if (a.size() != b.size())
            return false;
        for (std::size_t j = 0; j < a.size(); ++j) {
            if (ascii_lower(a[j]) != ascii_lower(b[j]))
                return false;
        }
    }
    return true;
}

std::string Name::key() const
{
    std::string key;
    key.reserve(wire_length());
    for (const auto& label : m_labels) {
        // A length byte before each label keeps the label boundaries in the key, so the labels
        // "a","b" and the single label "ab" never collide. The length always fits in a char
        // because labels are at most 63 bytes.
        key += static_cast<char>(label.size());
        for (char c : label)
            key += ascii_lower(c);
    }
    return key;
}

}
