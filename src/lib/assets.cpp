/*
 * Answers requests for the embedded web interface from a table of brotli streams. serve_asset
 * turns the request into a path, tries it and its fallbacks against the table, and builds the
 * response around the first hit. BrotliAssetTable finds a stream by path and decompresses it anew
 * on each call. The path that hit, not the one requested, then decides the content type and the
 * hashes added to the security policy. The table keeps views into the generated data, which has to
 * outlive it.
 */
#include "lib/assets.h"

#include <brotli/decode.h>
#include <glib.h>

#include <cctype>
#include <memory>

#include "platform/log.h"

namespace lib {
namespace {

auto log() { return platform::log::logger("assets"); }

// Decompresses a whole stream without knowing its final size, by collecting output in 64 KiB
// chunks. 150,000 bytes arrive as two full chunks and one of 18,928. All input is handed over at
// once, so a request for more input means the stream is incomplete.
std::optional<std::vector<std::uint8_t>> brotli_decode(const unsigned char* data,
                                                       std::size_t size) {
  auto state = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Appended before the result is examined, because the call that reports success can also
    // deliver the last bytes. The decoder has moved next_out to the end of what it wrote.
    out.insert(out.end(), chunk, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream cut short
  }
}

// Decodes in one pass, so decoded text is not decoded again: "%2541" becomes "%41". A "%" without
// two hex digits after it stays as it is, and so does "+".
std::string percent_decode_lossy(std::string_view in) {
  std::string bytes;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      bytes += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      bytes += in[i];
    }
  }
  // Invalid UTF-8 becomes U+FFFD, so the lookup never sees broken text.
  std::unique_ptr<char, decltype(&g_free)> valid(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), &g_free);
  return std::string(valid.get());
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "/v1.2/page" has no extension, while
  // "/img/LOGO.PNG" gives "png".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Compares the bytes from offset at with sig; a negative value in sig matches any byte. The length
// check comes first, so short or empty assets simply do not match.
bool starts(const std::vector<std::uint8_t>& b, std::initializer_list<int> sig,
            std::size_t at = 0) {
  if (b.size() < at + sig.size()) return false;
  std::size_t i = at;
  for (int v : sig) {
    if (v >= 0 && b[i] != static_cast<std::uint8_t>(v)) return false;
    ++i;
  }
  return true;
}

std::optional<std::string> type_from_signature(const std::vector<std::uint8_t>& b) {
  if (starts(b, {0x00, 0x61, 0x73, 0x6D})) return "application/wasm";
  if (starts(b, {'w', 'O', 'F', '2'})) return "font/woff2";
  if (starts(b, {'w', 'O', 'F', 'F'})) return "font/woff";
  if (starts(b, {0x00, 0x01, 0x00, 0x00, 0x00})) return "font/ttf";
  if (starts(b, {'O', 'T', 'T', 'O'})) return "font/otf";
  if (starts(b, {0x89, 'P', 'N', 'G'})) return "image/png";
  if (starts(b, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts(b, {'G', 'I', 'F', '8'})) return "image/gif";
  // RIFF is a container shared with other formats such as WAV, so the form name at offset 8, after
  // the four size bytes, has to match too.
  if (starts(b, {'R', 'I', 'F', 'F'}) && starts(b, {'W', 'E', 'B', 'P'}, 8)) return "image/webp";
  if (starts(b, {'%', 'P', 'D', 'F', '-'})) return "application/pdf";
  if (starts(b, {0x1F, 0x8B})) return "application/gzip";
  // Word documents are zip archives and share this signature. Entry names stand uncompressed in a
  // zip's headers, so a text search of the first 4,096 bytes can find them; without a hit there,
  // the answer is plain zip.
  if (starts(b, {'P', 'K', 0x03, 0x04})) {
    static constexpr char kDocx[] = "word/";
    const std::string head(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 4096));
    if (head.find(kDocx) != std::string::npos ||
        head.find("[Content_Types].xml") != std::string::npos) {
      return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    }
    return "application/zip";
  }
  return std::nullopt;
}

}  // namespace

// Recognised bytes win over the name: PNG data at "/logo.txt" is "image/png". An svg path skips
// the signatures and takes its type from the map. Text formats have no signature here, so their
// extension decides, and an unknown or absent extension gives "text/html".
std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& bytes) {
  const std::string ext = extension_of(path);
  if (ext != "svg") {
    if (auto t = type_from_signature(bytes)) return *t;
  }
  static const std::unordered_map<std::string, std::string> kByExtension{
      {"css", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
  };
  if (auto it = kByExtension.find(ext); it != kByExtension.end()) return it->second;
  return "text/html";
}

// The map keys are views of the path strings in data, not copies. For a duplicate path, emplace
// keeps the first entry.
BrotliAssetTable::BrotliAssetTable(const AssetData& data) : data_(data) {
  for (std::size_t i = 0; i < data_.entry_count; ++i) index_.emplace(data_.entries[i].path, i);
  for (std::size_t i = 0; i < data_.page_count; ++i) pages_.emplace(data_.pages[i].path, i);
}

std::optional<std::vector<std::uint8_t>> BrotliAssetTable::get(std::string_view path) const {
  const auto it = index_.find(path);
  if (it == index_.end()) return std::nullopt;
  const auto& e = data_.entries[it->second];
  // A stream that does not decode gives none, just like an unknown path, so serve_asset moves on
  // to its next fallback.
  return brotli_decode(data_.blob + e.offset, e.size);
}

std::vector<std::string> BrotliAssetTable::script_hashes(std::string_view page_path) const {
  std::vector<std::string> out(data_.script_hashes, data_.script_hashes + data_.script_hash_count);
  // A page without an entry is no error: it gets the shared script hashes alone.
  if (const auto it = pages_.find(page_path); it != pages_.end()) {
    const auto& page = data_.pages[it->second];
    out.insert(out.end(), page.hashes, page.hashes + page.count);
  }
  return out;
}

namespace {

// Rebuilds the policy directive by directive and appends the hashes to script-src. With the hash
// 'sha256-x', "default-src 'self';script-src 'self';" becomes "default-src 'self'; script-src
// 'self' 'sha256-x'". Empty pieces, as after the last semicolon, are dropped. A policy without
// script-src gains no hashes.
std::string amend_policy(const std::string& csp, const std::vector<std::string>& hashes) {
  std::string out;
  std::size_t start = 0;
  while (start <= csp.size()) {
    auto end = csp.find(';', start);
    if (end == std::string::npos) end = csp.size();
    std::string directive = csp.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.erase(0, 1);
    while (!directive.empty() && directive.back() == ' ') directive.pop_back();
    if (!directive.empty()) {
      // The space after the name keeps longer directive names such as script-src-elem from
      // matching.
      if (directive.starts_with("script-src ") || directive == "script-src") {
        for (const auto& h : hashes) directive += " " + h;
      }
      if (!out.empty()) out += "; ";
      out += directive;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

desktop::HttpResponse serve_asset(std::string_view request_path, const AssetTable& table,
                                  const AssetPolicy& policy) {
  std::string_view raw = request_path;
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the path
  // instead of starting a query.
  if (const auto cut = raw.find_first_of("?#"); cut != std::string_view::npos)
    raw = raw.substr(0, cut);
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For "/cases/?x=1" path is "cases", and the lookups are "/cases", "/cases.html",
  // "/cases/index.html" and "/index.html", stopping at the first hit. The variable resolved
  // follows each attempt, because the type and the policy below depend on the file found.
  std::string resolved = "/" + path;
  auto bytes = table.get(resolved);
  if (!bytes) {
    log()->debug("Asset `{}` not found; fallback to {}.html", path, path);
    resolved = "/" + path + ".html";
    bytes = table.get(resolved);
  }
  if (!bytes) {
    log()->debug("Asset `{}` not found; fallback to {}/index.html", path, path);
    resolved = "/" + path + "/index.html";
    bytes = table.get(resolved);
  }
  if (!bytes) {
    log()->debug("Asset `{}` not found; fallback to index.html", path);
    // An unknown path gets the root page as an ordinary answer: response.status is changed only in
    // the branch for a missing root page.
    resolved = "/index.html";
    bytes = table.get(resolved);
  }

  desktop::HttpResponse response;
  // Added before the error branch, so the 500 answer carries it as well. The policy and the extra
  // headers go on found assets alone.
  response.headers.emplace_back("Access-Control-Allow-Origin", desktop::kAppOrigin);
  if (!bytes) {
    response.status = 500;
    response.content_type = "text/plain";
    const std::string text = "asset not found: " + path;
    response.body.assign(text.begin(), text.end());
    return response;
  }
  // Reads the bytes, so it has to come before they are moved into the body.
  response.content_type = content_type_for(resolved, *bytes);
  if (ends_with(resolved, ".html") && !policy.csp.empty()) {
    response.headers.emplace_back("Content-Security-Policy",
                                  amend_policy(policy.csp, table.script_hashes(resolved)));
  }
  for (const auto& h : policy.extra_headers) response.headers.push_back(h);
  response.body = std::move(*bytes);
  return response;
}

}  // namespace lib
