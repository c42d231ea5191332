/*
 * The backup manifest (`manifest.json`: every copied file with its size and SHA-256) and the
 * streamed file digest that backups, opening and closing a case share. Relies on OpenSSL.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "storage/store/file_system.h"

struct evp_md_ctx_st;

namespace storage::store {

inline constexpr std::string_view kBackupFormat = "calvenmark-tessivane-case-backup";
inline constexpr std::string_view kManifestName = "manifest.json";
// A manifest lists each file of a case in about 150 bytes and its path: 64 MiB holds a hundred
// thousand files with long paths, far more than a case has. A larger one is no manifest.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{64} << 20;
inline constexpr std::string_view kBackupReadmeName = "Read me.txt";

struct FileDigest {
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
};

// Streams a regular file through SHA-256 in blocks of 1 MiB; the first open or read error ends it.
// A link, FIFO or device in its place is refused (ELOOP, EINVAL) without being read.
tl::expected<FileDigest, std::error_code> sha256_file(const std::filesystem::path& path,
                                                      FileSystem& fs = real_file_system());

// SHA-256 over bytes that arrive in pieces; `finish` gives lower-case hex, once.
class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  std::string finish();

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
};

// SHA-256 of bytes in memory, lower-case hex.
std::string sha256_hex(std::string_view bytes);

struct ManifestFile {
  std::string path;  // relative to the backup folder, "/" between parts
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const ManifestFile&) const = default;
};

struct BackupManifest {
  std::string format{kBackupFormat};
  std::uint32_t version = 1;
  std::string caseId;
  std::string caseName;
  std::string createdAtIso;
  std::string computerName;
  std::string storageMode;  // "copy" or "linked"
  std::vector<ManifestFile> files;
  bool operator==(const BackupManifest&) const = default;
};

nlohmann::ordered_json to_json(const ManifestFile& file);
nlohmann::ordered_json to_json(const BackupManifest& manifest);

// The entry for the file at `relative` inside `folder`; the io_message for "check {relative}".
tl::expected<ManifestFile, std::string> manifest_entry(const std::filesystem::path& folder,
                                                       std::string_view relative,
                                                       FileSystem& fs = real_file_system());

// The folder's manifest, or the sentence that says why it is not a usable backup.
tl::expected<BackupManifest, std::string> read_backup_manifest(const std::filesystem::path& folder,
                                                               FileSystem& fs = real_file_system());

}  // namespace storage::store
