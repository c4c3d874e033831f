/*
 * Reads minisign public keys and signatures from their text form and checks a downloaded package
 * against them with libsodium's Ed25519 verification. The parsers split the text into lines,
 * decode the Base64 lines and copy fixed slices into the PublicKey and Signature arrays. verify
 * compares key ids, checks the content signature, over the bytes or over their hash, and last the
 * global signature that binds the trusted comment.
 */
#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace platform::updater::minisign {

using runtime::Error;
using runtime::Failure;

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

bool sodium_ready()
{
    // Thread-safe and idempotent; 1 means it was set up already.
    return sodium_init() >= 0;
}

// The output is sized to the text length, which bounds the decoded size; end must reach the text's
// end, so any trailing character, whitespace included, makes the decode fail.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text)
{
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a small text file; one final line break is optional and
// carriage returns before line breaks are dropped.
std::vector<std::string_view> lines_of(std::string_view text)
{
    // Example: "a\r\nb\n" gives "a" and "b"; an empty text gives one empty line, and "a\n\n" gives
    // "a" and an empty line.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    std::vector<std::string_view> lines;
    while (true) {
        auto at = text.find('\n');
        auto line = text.substr(0, at);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (at == std::string_view::npos)
            return lines;
        text.remove_prefix(at + 1);
    }
}

Failure<Error> malformed_key(std::string_view why)
{
    return Failure { Error("the public key is malformed: " + std::string(why)) };
}

Failure<Error> malformed_signature(std::string_view why)
{
    return Failure { Error("the signature is malformed: " + std::string(why)) };
}

}

// Example: id bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
std::string key_id_text(const KeyId& id)
{
    std::string out;
    // minisign prints the id as a little-endian 64-bit number.
    for (auto it = id.rbegin(); it != id.rend(); ++it)
        out += fmt::format("{:02X}", *it);
    return out;
}

runtime::Result<PublicKey> parse_public_key_file(std::string_view text)
{
    auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return malformed_key("expected a comment line and a key line");
    auto bytes = base64(lines[1]);
    // The 42 bytes are two algorithm bytes, an 8-byte key id and a 32-byte key, as the copies
    // below take them.
    if (!bytes || bytes->size() != 42)
        return malformed_key("the key line is not 42 bytes of Base64");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return malformed_key("it is not an Ed25519 key");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

runtime::Result<PublicKey> parse_public_key_base64(std::string_view text)
{
    auto bytes = base64(text);
    if (!bytes)
        return malformed_key("it is not Base64");
    // The Base64 here wraps the whole key file, comment line included, so the key line is decoded
    // a second time inside parse_public_key_file.
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

runtime::Result<Signature> parse_signature(std::string_view text)
{
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return malformed_signature("expected an untrusted comment, a signature, a trusted comment and a global signature");
    auto signature = base64(lines[1]);
    // The 74 bytes are two algorithm bytes, an 8-byte key id and a 64-byte signature.
    if (!signature || signature->size() != 74)
        return malformed_signature("the signature line is not 74 bytes of Base64");
    auto global = base64(lines[3]);
    if (!global || global->size() != 64)
        return malformed_signature("the global signature line is not 64 bytes of Base64");
    Signature out;
    auto a = (*signature)[0], b = (*signature)[1];
    // "ED" marks a signature over a hash of the content and "Ed" one over the content itself;
    // verify chooses its path by prehashed.
    if (a == 'E' && b == 'D')
        out.prehashed = true;
    else if (a == 'E' && b == 'd')
        out.prehashed = false;
    else
        return malformed_signature("unknown signature algorithm");
    std::copy_n(signature->begin() + 2, 8, out.key_id.begin());
    std::copy_n(signature->begin() + 10, 64, out.signature.begin());
    // Only the text after the prefix is kept, which is exactly what verify appends when checking
    // the global signature.
    out.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    std::copy_n(global->begin(), 64, out.global_signature.begin());
    return out;
}

runtime::Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> content)
{
    if (!sodium_ready())
        return Failure { Error("the signature library cannot start") };
    // Comparing ids first gives a readable error for a package signed with another key, before any
    // cryptographic check.
    if (signature.key_id != key.key_id) {
        return Failure { Error(fmt::format("it was made with key {}, not with the trusted key {}",
            key_id_text(signature.key_id), key_id_text(key.key_id))) };
    }
    int checked;
    if (signature.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash {};
        crypto_generichash(hash.data(), hash.size(), content.data(), content.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        checked = crypto_sign_verify_detached(signature.signature.data(), content.data(), content.size(), key.key.data());
    }
    if (checked != 0)
        return Failure { Error("the package does not match its signature") };
    // The global signature covers the 64 signature bytes followed by the trusted comment, so a
    // changed comment fails here even after the content check passed.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return Failure { Error("the trusted comment does not match its signature") };
    return {};
}

}
