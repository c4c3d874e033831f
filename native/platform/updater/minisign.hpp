#pragma once

// Minisign keys and signatures (Ed25519), verified with libsodium. Both the
// legacy form ("Ed": the signature covers the file) and the pre-hashed form
// ("ED": it covers the file's BLAKE2b-512 hash) are accepted; the global
// signature ties the trusted comment to the signature.

#include "platform/runtime/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id {};
    std::array<std::uint8_t, 32> key {};
};

struct Signature {
    bool prehashed { true };
    KeyId key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {};
};

// The text of a public-key file (a comment line, then the key line).
runtime::Result<PublicKey> parse_public_key_file(std::string_view text);
// The same file as one Base64 text, the form of the build setting.
runtime::Result<PublicKey> parse_public_key_base64(std::string_view base64);
// The text of a signature file (four lines).
runtime::Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const KeyId&);

// Checks, in this order, that the signature was made with `key`, that it
// covers `content`, and that the trusted comment is the signed one.
runtime::Result<void> verify(const PublicKey& key, const Signature&, std::span<const std::uint8_t> content);

}
