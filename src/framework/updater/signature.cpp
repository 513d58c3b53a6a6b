/*
 * Verifies a downloaded package against a minisign signature with libsodium's Ed25519.
 * verify_update_signature base64-decodes the key and signature texts, parses them line by line
 * into PublicKey and Signature (read_public_key and read_signature, both built on split_lines and
 * decode_fixed), then checks in a fixed order: matching key id, the signature over the package
 * (over its BLAKE2b digest or over the raw bytes), then the global signature over the signature
 * and its trusted comment. Each failure returns at once as an UpdateError.
 */
#include "framework/updater/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace tarvo::framework {

namespace {

constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
// The trailing space belongs to the prefix, so the stored trusted comment starts at the first
// character after it.
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

struct PublicKey {
    std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    bool hashed = false;  // "ED": over the BLAKE2b-512 digest; "Ed": over the data
    std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    // Kept exactly as written after the prefix; the global signature covers these bytes, so they
    // must not be trimmed or re-encoded.
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

std::unexpected<UpdateError> minisign_error(std::string why) {
    return std::unexpected(UpdateError::minisign(std::move(why)));
}

// Splits on '\n' and drops one '\r' before it, so CRLF text reads like LF text. A final newline
// adds no empty line because the loop stops when nothing is left: "a\nb\n" gives two lines,
// "a\n\nb" keeps the empty middle line, and empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// base64 -> bytes -> UTF-8 text, as both the key and the signature arrive.
std::expected<std::string, UpdateError> decode_text(std::string_view b64) {
    auto bytes = decode_base64(b64);
    if (!bytes) return std::unexpected(UpdateError::base64(bytes.error()));
    if (!is_valid_utf8(*bytes))
        return std::unexpected(UpdateError::signature_utf8(std::string(b64)));
    return std::string(bytes->begin(), bytes->end());
}

// Requires exactly N decoded bytes; any other count is an error naming both, e.g. "expected 42
// bytes, found 40".
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, std::string> decode_fixed(std::string_view line) {
    auto bytes = decode_base64(line);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() != N)
        return std::unexpected("expected " + std::to_string(N) + " bytes, found " +
                               std::to_string(bytes->size()));
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

std::expected<PublicKey, UpdateError> read_public_key(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return minisign_error(
            "invalid public key: expected an untrusted comment line and a key line");
    auto raw = decode_fixed<2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES>(lines[1]);
    if (!raw) return minisign_error("invalid public key: " + raw.error());
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return minisign_error("invalid public key: unsupported algorithm");
    PublicKey key;
    std::copy_n(raw->begin() + 2, KEY_ID_BYTES, key.key_id.begin());
    std::copy_n(raw->begin() + 2 + KEY_ID_BYTES, key.key.size(), key.key.begin());
    return key;
}

std::expected<Signature, UpdateError> read_signature(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
        !lines[2].starts_with(TRUSTED_PREFIX))
        return minisign_error(
            "invalid signature: expected an untrusted comment, a signature, "
            "a trusted comment and a global signature");
    auto raw = decode_fixed<2 + KEY_ID_BYTES + crypto_sign_BYTES>(lines[1]);
    if (!raw) return minisign_error("invalid signature: " + raw.error());
    Signature sig;
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        sig.hashed = true;
    else if (!((*raw)[0] == 'E' && (*raw)[1] == 'd'))
        return minisign_error("invalid signature: unsupported algorithm");
    std::copy_n(raw->begin() + 2, KEY_ID_BYTES, sig.key_id.begin());
    std::copy_n(raw->begin() + 2 + KEY_ID_BYTES, sig.signature.size(), sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    auto global = decode_fixed<crypto_sign_BYTES>(lines[3]);
    if (!global) return minisign_error("invalid signature: global signature: " + global.error());
    sig.global_signature = *global;
    return sig;
}

}  // namespace

// The buffer holds 3 bytes per 4 characters plus 3 spare. For example, 8 characters give 9 bytes,
// enough for the at most 6 decoded bytes. It is then cut to the decoded length.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                                     &length, &end, sodium_base64_VARIANT_ORIGINAL);
    // The decoder reports where it stopped. Stopping before the end means an unreadable symbol,
    // named by its decimal byte value and offset. Failing at the end means a wrong length or
    // padding.
    const auto stopped = static_cast<std::size_t>(end - text.data());
    if (rc != 0 || stopped != text.size()) {
        const bool bad_symbol = stopped < text.size();
        if (bad_symbol) {
            const auto c = static_cast<unsigned char>(text[stopped]);
            return std::unexpected("invalid base64 symbol " + std::to_string(c) + " at offset " +
                                   std::to_string(stopped));
        }
        return std::unexpected(std::string("invalid base64 length or padding"));
    }
    out.resize(length);
    return out;
}

// A lead byte below 0x80 is one byte. 110xxxxx starts two, 1110xxxx three and 11110xxx four. Any
// other lead, such as a stray continuation byte, fails, and every continuation byte must be
// 10xxxxxx.
bool is_valid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t c = s[i];
        std::size_t extra = 0;
        std::uint32_t cp = 0, min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else
            return false;
        // Fails when the sequence would run past the end, e.g. a two-byte lead as the last byte.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects overlong forms, values above U+10FFFF and UTF-16 surrogates. For example, 0xC0
        // 0x80 decodes to 0, which is below the two-byte minimum of 0x80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::expected<void, UpdateError> verify_update_signature(const PackageBuffer& data,
                                                         std::string_view signature_b64,
                                                         std::string_view pubkey_b64) {
    // sodium_init runs once per process, even across threads. If it failed, ready stays false and
    // every later call fails without retrying.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    if (!ready) return minisign_error("the signature library could not be initialised");

    auto key_text = decode_text(pubkey_b64);
    if (!key_text) return std::unexpected(key_text.error());
    auto key = read_public_key(*key_text);
    if (!key) return std::unexpected(key.error());

    auto sig_text = decode_text(signature_b64);
    if (!sig_text) return std::unexpected(sig_text.error());
    auto sig = read_signature(*sig_text);
    if (!sig) return std::unexpected(sig.error());

    // Compared before any cryptography, so a package signed with another key gets this message
    // rather than a bad-signature one.
    if (sig->key_id != key->key_id)
        return minisign_error(
            "The signature was created with a different key than the one provided");

    int rc;
    if (sig->hashed) {
        // Hashed kind: the package blocks are streamed into an unkeyed BLAKE2b with the 64-byte
        // maximum output, and the signature is checked over that digest, so the package need not
        // be one contiguous buffer.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, digest.size());
        for (auto block : data.blocks())
            crypto_generichash_update(&state, block.data(), block.size());
        crypto_generichash_final(&state, digest.data(), digest.size());
        rc = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                         key->key.data());
    } else {
        // The legacy kind signs the data itself, which Ed25519 reads whole.
        const auto whole = data.contiguous();
        rc = crypto_sign_verify_detached(sig->signature.data(), whole.data(), whole.size(),
                                         key->key.data());
    }
    if (rc != 0) return minisign_error("Signature verification failed");

    // The message is the 64 raw signature bytes followed by the trusted comment, without the
    // algorithm and key-id bytes. It is checked only after the data signature passed, so an
    // altered trusted comment fails here.
    std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
    global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                          sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(),
                                    global_message.size(), key->key.data()) != 0)
        return minisign_error("Comment signature verification failed");
    return {};
}

}  // namespace tarvo::framework
