// A generated case for the storage benchmarks: files of bytes that do not compress (like scanned
// pages), half originals and half exports, each listed in the files table and referenced by one
// project's sources, so a backup or restore has every kind of file to carry.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/case_db/case_db.h"
#include "storage/layout/layout.h"
#include "storage/store/manifest.h"

namespace bench_support {

// Fills the case folder with `files` files of `file_bytes` bytes and commits the project `project`
// listing them. Returns the failure's text, or an empty string.
inline std::string fill_case(const std::filesystem::path& folder, const std::string& project,
                             int files, std::size_t file_bytes) {
  std::mt19937_64 random(7);
  std::string bytes(file_bytes, '\0');
  std::vector<storage::case_db::FileRow> rows;
  nlohmann::json sources = nlohmann::json::array();
  for (int i = 0; i < files; ++i) {
    for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      const auto value = random();
      std::memcpy(bytes.data() + k, &value, 8);
    }
    const std::string path =
        i % 2 == 0 ? "Originals/Document " + std::to_string(i) + ".pdf"
                   : "Exports/Productions/Bench/Revision 1/Part " + std::to_string(i) + ".pdf";
    std::filesystem::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary).write(bytes.data(), bytes.size());
    const std::string digest = storage::store::sha256_hex(bytes);
    rows.push_back(
        {path, storage::case_db::file_role(path), digest, static_cast<std::int64_t>(bytes.size())});
    sources.push_back(
        {{"id", "src-" + std::to_string(i)},
         {"original", {{"bytes", {{"$file", path}, {"sha256", digest}, {"size", file_bytes}}}}}});
  }
  auto db = storage::case_db::CaseDb::connect(storage::layout::case_database_path(folder), false);
  if (!db) return db.error();
  const nlohmann::json record = {{"id", project}, {"name", "Bench"}, {"sources", sources}};
  auto saved = db->commit(record.dump(), "{}", {}, rows, {}, "2026-01-01T00:00:00.000Z");
  return saved ? std::string() : saved.error();
}

}  // namespace bench_support
