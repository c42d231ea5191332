/*
 * Reads minisign keys and signatures from text and checks an archive's digest against them with
 * OpenSSL's Ed25519. Both parsers first undo an optional base64 wrapping of the whole file, then
 * cut the decoded lines at fixed offsets into key id and key or signature bytes. ArchiveDigest is
 * fed the archive piece by piece and finished once; verify then takes the parsed key, the parsed
 * signature and that digest. Parsing proves nothing about a signature: the trusted comment counts
 * only after verify has succeeded.
 */
#include "updates/signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace updates {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Returns views into the given text, so the string behind it must outlive them. Blank lines are
// kept but a final newline adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// A text that is not itself a minisign file may be one in base64.
std::string unwrap_base64_file(std::string_view text) {
  const auto trimmed = trim(text);
  if (trimmed.starts_with(kUntrusted)) return std::string(trimmed);
  bool ok = false;
  const auto bytes = base64_decode(trimmed, ok);
  std::string decoded(bytes.begin(), bytes.end());
  // A bare key line is valid base64 too, but it decodes to "Ed" and raw bytes, so it fails this
  // test and is returned still encoded for the caller to decode.
  if (ok && trim(decoded).starts_with(kUntrusted)) return decoded;
  return std::string(trimmed);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig,
                    const std::uint8_t* message, std::size_t size) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so no digest is named here and the message goes in as one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // OpenSSL answers 0 for a mismatch and may answer a negative value for other errors, so only 1
  // counts as a match.
  return EVP_DigestVerify(ctx.get(), sig, 64, message, size) == 1;
}

}  // namespace

// Sets ok at the very end, so each early return leaves it false with an empty result. Line breaks
// are skipped but other whitespace is refused, which is why callers trim first. Empty text
// succeeds with no bytes, so callers must check the length.
std::vector<std::uint8_t> base64_decode(std::string_view text, bool& ok) {
  ok = false;
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == '=') {
      ++padding;
      continue;
    } else if (c == '\n' || c == '\r') {
      continue;
    } else {
      return {};
    }
    if (padding) return {};  // data after padding
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // Each character adds 6 bits, and a byte leaves once 8 are waiting. "RWQ" is 17, 22, 16: after
    // W the 12 bits yield 69 ('E') and keep 4, after Q the 10 bits yield 100 ('d') and keep 2.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
    }
  }
  if (padding > 2) return {};
  ok = true;
  return out;
}

tl::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const std::string file = unwrap_base64_file(text);
  std::string_view line;
  for (const auto l : lines_of(file)) {
    const auto t = trim(l);
    // The last line that is neither blank nor an untrusted comment wins, so a bare key and a whole
    // key file take the same path.
    if (!t.empty() && !t.starts_with(kUntrusted)) line = t;
  }
  bool ok = false;
  const auto bytes = base64_decode(line, ok);
  // 42 bytes are 2 of tag, 8 of key id and 32 of key; the copies from offsets 2 and 10 rely on
  // this length check.
  if (!ok || bytes.size() != 42 || bytes[0] != 'E' || bytes[1] != 'd') {
    return tl::make_unexpected(std::string("The update key of this build is not a signing key."));
  }
  PublicKey key;
  std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes.begin() + 10, 32, key.key.begin());
  return key;
}

tl::expected<Signature, std::string> parse_signature(std::string_view text) {
  const auto bad = [] { return tl::make_unexpected(std::string("the signature is malformed")); };
  const std::string file = unwrap_base64_file(text);
  const auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return bad();
  }
  bool ok = false;
  const auto sig = base64_decode(trim(lines[1]), ok);
  // 74 bytes are 2 of tag, 8 of key id and 64 of signature.
  if (!ok || sig.size() != 74) return bad();
  if (sig[0] != 'E' || sig[1] != 'D') {
    return tl::make_unexpected(std::string("the signature is not of the prehashed kind"));
  }
  const auto global = base64_decode(trim(lines[3]), ok);
  if (!ok || global.size() != 64) return bad();
  Signature out;
  std::copy_n(sig.begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig.begin() + 10, 64, out.signature.begin());
  // Kept byte for byte, without trimming, because the global signature covers the exact comment
  // text.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global.begin(), 64, out.global_signature.begin());
  return out;
}

ArchiveDigest::ArchiveDigest() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_blake2b512(), nullptr) != 1) {
    throw std::runtime_error("BLAKE2b is not available");
  }
}

void ArchiveDigest::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(context_.get(), data, size);
}

// Finalizes the context, which takes no more data unless initialised again, so call it once, after
// the last update.
std::array<std::uint8_t, 64> ArchiveDigest::finish() {
  std::array<std::uint8_t, 64> out{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_.get(), out.data(), &size);
  return out;
}

tl::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                       const std::array<std::uint8_t, 64>& blake2b) {
  // The key id is just a label that allows a clearer message; the two checks below are what prove
  // the signature.
  if (signature.key_id != key.key_id) {
    return tl::make_unexpected(std::string("the archive is signed with another key"));
  }
  if (!ed25519_verify(key.key, signature.signature.data(), blake2b.data(), blake2b.size())) {
    return tl::make_unexpected(std::string("the archive's signature does not match"));
  }
  // The signed message is the 64 raw signature bytes followed by the comment, without tag or key
  // id, so this order must stay.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature.data(), global.data(), global.size())) {
    return tl::make_unexpected(std::string("the signature's trusted comment does not match"));
  }
  return {};
}

}  // namespace updates
