#pragma once

#include "platform/runtime/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dns {

using platform::runtime::Result;

inline constexpr std::size_t MAX_LABEL_LENGTH = 63;
inline constexpr std::size_t MAX_NAME_LENGTH = 255;

// A domain name as raw label bytes. Every label is 1..63 bytes and the wire
// form (length bytes, labels, root byte) stays within 255 bytes; the default
// name is the root.
class Name {
public:
    Name() = default;

    // "a.b.c" or "a.b.c."; "" and "." give the root. Labels cannot hold dots.
    static Result<Name> from_text(std::string_view text);
    static Result<Name> from_labels(std::vector<std::string> labels);

    const std::vector<std::string>& labels() const { return m_labels; }
    bool is_root() const { return m_labels.empty(); }
    std::size_t wire_length() const;

    // Labels joined by ".", without a final dot (the root gives ""); each
    // label decoded as UTF-8 with invalid sequences replaced; nothing escaped.
    std::string to_text() const;

    // DNS names compare ASCII case-insensitively; operator== is byte-exact.
    bool equals_ignoring_case(const Name& other) const;
    // The same text for names that are equal ignoring case, and only for those:
    // a map key.
    std::string key() const;

    bool operator==(const Name&) const = default;

private:
    explicit Name(std::vector<std::string> labels)
        : m_labels(std::move(labels))
    {
    }

    std::vector<std::string> m_labels;
};

}
