/*
 * Backup manifests and the streamed digest. The digest reads through the store's file-system seam
 * in 1 MiB blocks, so a case database of any size is hashed without holding it in memory.
 */
#include "storage/store/manifest.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>
#include <memory>

#include <openssl/evp.h>

#include "storage/config/app_config.h"
#include "storage/layout/layout.h"

namespace storage::store {
namespace {

// Computes SHA-256 digests and carries backup manifests to and from JSON. On the way out,
// `manifest_entry` hashes one file through `sha256_file` and returns its record, and `to_json`
// writes the records under the same keys that `parse_manifest` looks up. On the way in,
// `read_backup_manifest` reads a bounded text, parses it strictly, and only then compares format
// and version; it does not open the listed files. Calls share no state: each digest has its own
// OpenSSL context.
constexpr std::size_t kBlock = 1 << 20;

// High half of the byte first: 0xAF gives "af", so a 32-byte digest becomes 64 characters.
std::string hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// The pointer refers into `object` and lasts only as long as it does. A key holding JSON null
// gives a non-null pointer, so callers still check the type.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool read_text(const nlohmann::json& object, const char* key, std::string& out) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// `out` is set before the comparison with `max`, so it means something only when the result is
// true. Fractions and exponent forms such as 1.0 or 1e3 are parsed as floating point and refused.
bool read_unsigned(const nlohmann::json& object, const char* key, std::uint64_t max,
                   std::uint64_t& out) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_number_integer()) return false;
  if (value->is_number_unsigned()) {
    out = value->get<std::uint64_t>();
  } else {
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value < 0) return false;
    out = static_cast<std::uint64_t>(signed_value);
  }
  return out <= max;
}

std::optional<BackupManifest> parse_manifest(std::string_view text) {
  // With exceptions turned off, malformed text comes back as a discarded value instead of
  // throwing.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  BackupManifest manifest;
  std::uint64_t version = 0;
  // The 32-bit limit on the version keeps the later cast exact: 4294967297 would otherwise wrap to
  // 1 and pass as a supported version.
  if (!read_text(parsed, "format", manifest.format) ||
      !read_unsigned(parsed, "version", std::numeric_limits<std::uint32_t>::max(), version) ||
      !read_text(parsed, "caseId", manifest.caseId) ||
      !read_text(parsed, "caseName", manifest.caseName) ||
      !read_text(parsed, "createdAtIso", manifest.createdAtIso) ||
      !read_text(parsed, "computerName", manifest.computerName) ||
      !read_text(parsed, "storageMode", manifest.storageMode)) {
    return std::nullopt;
  }
  manifest.version = static_cast<std::uint32_t>(version);
  const auto* files = member(parsed, "files");
  if (files == nullptr || !files->is_array()) return std::nullopt;
  for (const auto& item : *files) {
    // One bad entry refuses the whole manifest, since a shortened list would look like a complete
    // one. An empty array is accepted.
    if (!item.is_object()) return std::nullopt;
    ManifestFile file;
    if (!read_text(item, "path", file.path) ||
        !read_unsigned(item, "size", std::numeric_limits<std::uint64_t>::max(), file.size) ||
        !read_text(item, "sha256", file.sha256)) {
      return std::nullopt;
    }
    manifest.files.push_back(std::move(file));
  }
  return manifest;
}

}  // namespace

void Sha256::CtxFree::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(ctx_.get(), data, size);
}

// Finalising ends the computation and only the constructor starts one, so nothing may be added
// afterwards.
std::string Sha256::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), out, &length);
  return hex(out, length);
}

tl::expected<FileDigest, std::error_code> sha256_file(const std::filesystem::path& path,
                                                      FileSystem& fs) {
  // Only a regular file is hashed: a link to /dev/zero or a FIFO in its place would never end.
  const auto opened = open_regular(fs, path, Links::refuse);
  if (!opened) return tl::unexpected(opened.error());
  const int fd = *opened;
  Sha256 digest;
  FileDigest result;
  // On the heap, because 1 MiB is a large share of a thread's stack.
  const auto block = std::make_unique<char[]>(kBlock);
  for (;;) {
    const ssize_t got = fs.read(fd, block.get(), kBlock);
    if (got < 0) {
      // An interrupted read delivered no bytes, so repeating it leaves digest and size correct.
      if (errno == EINTR) continue;
      // Taken before the close, which may overwrite errno.
      const std::error_code error(errno, std::generic_category());
      fs.close(fd);
      return tl::unexpected(error);
    }
    if (got == 0) break;
    // A read may return less than a full block, so only `got` bytes count. Size is summed from the
    // same bytes, so it matches the digest even if the file grows meanwhile. An empty file skips
    // this and gets size 0 with the digest of no input.
    digest.update(block.get(), static_cast<std::size_t>(got));
    result.size += static_cast<std::uint64_t>(got);
  }
  fs.close(fd);
  result.sha256 = digest.finish();
  return result;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finish();
}

nlohmann::ordered_json to_json(const ManifestFile& file) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = file.path;
  j["size"] = file.size;
  j["sha256"] = file.sha256;
  return j;
}

nlohmann::ordered_json to_json(const BackupManifest& manifest) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["format"] = manifest.format;
  j["version"] = manifest.version;
  j["caseId"] = manifest.caseId;
  j["caseName"] = manifest.caseName;
  j["createdAtIso"] = manifest.createdAtIso;
  j["computerName"] = manifest.computerName;
  j["storageMode"] = manifest.storageMode;
  // Set even when there are no files: `parse_manifest` refuses a manifest without a "files" array.
  j["files"] = nlohmann::ordered_json::array();
  for (const auto& file : manifest.files) j["files"].push_back(to_json(file));
  return j;
}

tl::expected<ManifestFile, std::string> manifest_entry(const std::filesystem::path& folder,
                                                       std::string_view relative, FileSystem& fs) {
  // `relative` must not start with "/", or the path join would drop `folder`.
  const auto digest = sha256_file(folder / std::filesystem::path(relative), fs);
  if (!digest) {
    return tl::unexpected(layout::io_message("check " + std::string(relative), digest.error()));
  }
  return ManifestFile{std::string(relative), digest->size, digest->sha256};
}

tl::expected<BackupManifest, std::string> read_backup_manifest(const std::filesystem::path& folder,
                                                               FileSystem& fs) {
  // A backup folder is outside input: a manifest that is a link is no manifest, and one larger
  // than any backup writes is not read.
  auto text = fs.read_small(folder / kManifestName, kMaxManifestBytes);
  // Tested before the general case, because an oversized manifest gets the unreadable message,
  // while other read failures, such as a missing file, mean the folder is not a backup.
  if (!text && text.error() == std::errc::file_too_large) {
    return tl::unexpected(std::string("That backup's manifest could not be read."));
  }
  if (!text) {
    return tl::unexpected(std::string(
        "That folder is not a Tessivane backup. A backup is one folder named for its case and the "
        "date, such as \"Sample case backup 2026-10-27 140512\". Choose that folder."));
  }
  auto manifest = parse_manifest(*text);
  if (!manifest) return tl::unexpected(std::string("That backup's manifest could not be read."));
  // Reached only when every version 1 field was present, so a manifest with a different layout is
  // reported as unreadable instead.
  if (manifest->format != kBackupFormat || manifest->version != 1) {
    return tl::unexpected(std::string("That backup was made by a different version of Tessivane."));
  }
  return std::move(*manifest);
}

}  // namespace storage::store
