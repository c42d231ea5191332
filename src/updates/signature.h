// Detached signatures of release archives, in the minisign format: a public key is "Ed", an 8-byte
// key id and a 32-byte Ed25519 key, in base64; a signature file holds an untrusted comment, the
// signature line ("ED": Ed25519 over the BLAKE2b-512 of the archive), a trusted comment and a
// global signature over the signature and the trusted comment. The legacy form that signs the whole
// archive is refused: it would need the archive in memory, and releases are signed prehashed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <tl/expected.hpp>

namespace updates {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The key as a build setting gives it: the base64 line alone, the whole key file, or the key file
// in base64.
tl::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// The signature file's text, or that text in base64.
tl::expected<Signature, std::string> parse_signature(std::string_view text);

// The BLAKE2b-512 digest computed while the archive streams in.
class ArchiveDigest {
 public:
  ArchiveDigest();
  void update(const void* data, std::size_t size);
  std::array<std::uint8_t, 64> finish();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Checks the key id, the signature over the archive's digest and the global signature over the
// trusted comment.
tl::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                       const std::array<std::uint8_t, 64>& blake2b);

std::vector<std::uint8_t> base64_decode(std::string_view text, bool& ok);

}  // namespace updates
