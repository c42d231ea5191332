// The embedded web interface: every exported file stored as one brotli stream, looked up by its
// exact path, and the handler that answers requests of the application-local origin from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/app.h"

namespace lib {

class AssetTable {
 public:
  virtual ~AssetTable() = default;
  // The decompressed bytes of the asset at exactly that path ("/index.html"), or none.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  // The hash sources of every script file, followed by the page's inline-script hashes.
  virtual std::vector<std::string> script_hashes(std::string_view page_path) const = 0;
};

// The raw form the build generates: one blob of brotli streams and an index into it.
struct AssetEntry {
  const char* path;
  std::uint64_t offset;
  std::uint64_t size;
};
struct PageHashes {
  const char* path;
  const char* const* hashes;
  std::size_t count;
};
struct AssetData {
  const unsigned char* blob;
  const AssetEntry* entries;
  std::size_t entry_count;
  const char* const* script_hashes;
  std::size_t script_hash_count;
  const PageHashes* pages;
  std::size_t page_count;
};

// The table generated from the web build and compiled into the program.
const AssetData& embedded_asset_data();

class BrotliAssetTable final : public AssetTable {
 public:
  explicit BrotliAssetTable(const AssetData& data);
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  std::vector<std::string> script_hashes(std::string_view page_path) const override;

 private:
  const AssetData& data_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::unordered_map<std::string_view, std::size_t> pages_;
};

struct AssetPolicy {
  std::string csp;  // empty: no policy header
  std::vector<std::pair<std::string, std::string>> extra_headers;
};

// Answers one request of the application-local origin ("/cases/?x=1"): the asset, a fallback to
// "{path}.html", "{path}/index.html" and the root page, or 500 when even the root page is missing.
desktop::HttpResponse serve_asset(std::string_view request_path, const AssetTable& table,
                                  const AssetPolicy& policy);

// The content type of an asset, from its signature where one is recognised, else its extension.
std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& bytes);

}  // namespace lib
