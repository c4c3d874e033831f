#pragma once

// A strict DNS message codec for what multicast DNS needs (RFC 1035 wire
// format, RFC 6762 class bits). The decoder takes untrusted input: every read
// is bounds-checked, compression pointers must point strictly backwards, names
// stay within 255 bytes and record data is framed by its length. Anything
// malformed is an error, never a crash or a read past the buffer.

#include "platform/dns/name.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace platform::dns {

inline constexpr std::uint16_t TYPE_A = 1;
inline constexpr std::uint16_t TYPE_PTR = 12;
inline constexpr std::uint16_t TYPE_TXT = 16;
inline constexpr std::uint16_t TYPE_AAAA = 28;
inline constexpr std::uint16_t TYPE_SRV = 33;
inline constexpr std::uint16_t TYPE_ANY = 255;

inline constexpr std::uint16_t CLASS_IN = 1;
// The top bit of a class: unicast-response (QU) in a question, cache-flush in
// a record.
inline constexpr std::uint16_t CLASS_TOP_BIT = 0x8000;

inline constexpr std::uint16_t FLAG_RESPONSE = 0x8000;
inline constexpr std::uint16_t FLAG_AUTHORITATIVE = 0x0400;
inline constexpr std::uint16_t FLAG_TRUNCATED = 0x0200;

struct Question {
    Name name;
    std::uint16_t type { TYPE_PTR };
    std::uint16_t qclass { CLASS_IN }; // as on the wire, top bit included

    bool unicast_response() const { return (qclass & CLASS_TOP_BIT) != 0; }
    std::uint16_t class_code() const { return qclass & ~CLASS_TOP_BIT; }
    bool operator==(const Question&) const = default;
};

struct PtrData {
    Name target;
    bool operator==(const PtrData&) const = default;
};

struct SrvData {
    std::uint16_t priority { 0 };
    std::uint16_t weight { 0 };
    std::uint16_t port { 0 };
    Name target;
    bool operator==(const SrvData&) const = default;
};

// The character strings in order, raw bytes; no strings for empty data.
struct TxtData {
    std::vector<std::string> strings;
    bool operator==(const TxtData&) const = default;
};

struct AData {
    std::array<std::uint8_t, 4> address {};
    bool operator==(const AData&) const = default;
};

struct AaaaData {
    std::array<std::uint8_t, 16> address {};
    bool operator==(const AaaaData&) const = default;
};

// Any other type, kept as its raw data.
struct OpaqueData {
    std::uint16_t type { 0 };
    std::vector<std::uint8_t> bytes;
    bool operator==(const OpaqueData&) const = default;
};

using RecordData = std::variant<PtrData, SrvData, TxtData, AData, AaaaData, OpaqueData>;

// The record type follows from its data.
struct ResourceRecord {
    Name name;
    std::uint16_t rclass { CLASS_IN }; // as on the wire, top bit included
    std::uint32_t ttl { 0 };
    RecordData data;

    std::uint16_t type() const;
    bool cache_flush() const { return (rclass & CLASS_TOP_BIT) != 0; }
    std::uint16_t class_code() const { return rclass & ~CLASS_TOP_BIT; }

    template<typename T>
    const T* get() const { return std::get_if<T>(&data); }

    bool operator==(const ResourceRecord&) const = default;
};

struct Message {
    std::uint16_t id { 0 };
    std::uint16_t flags { 0 };
    std::vector<Question> questions;
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> authorities;
    std::vector<ResourceRecord> additionals;

    bool is_response() const { return (flags & FLAG_RESPONSE) != 0; }
    bool operator==(const Message&) const = default;
};

// Names in owners, questions and PTR targets are compressed; SRV targets are
// written in full (RFC 2782).
Result<std::vector<std::uint8_t>> encode(const Message&);

// The header counts drive the parse; bytes after the last counted record are
// ignored. Neither flags nor classes are checked.
Result<Message> decode(std::span<const std::uint8_t> bytes);

}
