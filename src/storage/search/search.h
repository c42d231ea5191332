/*
 * Search across every case this computer knows: case and project names, file names of documents,
 * records, exhibits and the Bates labels of productions and finalized exports. Each case database
 * is opened only to read, within one call, and a case that cannot be searched is reported as
 * skipped with a sentence for the user instead of failing the search.
 *
 * Nothing here takes the case store's lock: the caller hands over a copy of the known cases.
 * Typing runs a search at every pause over cases that mostly did not change, so a `SearchCache`
 * keeps each case's searchable names between searches and reads a case again only once its
 * database file changed.
 * Relies on storage::project_tables (the table layout and the SQLite layer) and storage::layout
 * (where a case keeps its database).
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/config/app_config.h"

namespace storage::search {

// Hits kept per section of one case, and in one reply.
inline constexpr int kSectionLimit = 40;
inline constexpr std::size_t kTotalLimit = 200;

inline constexpr std::string_view kFolderGone = "Its case folder has been moved or renamed.";
inline constexpr std::string_view kUnreadable = "Its database could not be read.";
inline constexpr std::string_view kOldLayout =
    "Open it once on this Mac so searches can include it.";
inline constexpr std::string_view kNewerVersion =
    "It was saved by a newer version of Tessivane. Update Tessivane to search it.";

enum class HitKind { Case, Project, File, Record, Exhibit, Bates };
std::string_view kind_text(HitKind kind);

struct SearchHit {
  HitKind kind = HitKind::Case;
  std::string caseId;
  std::string caseName;
  std::optional<std::string> projectId;
  std::optional<std::string> projectName;
  bool projectArchived = false;
  std::string label;
  std::optional<std::string> text;
  std::optional<std::string> fileName;
  std::optional<std::string> documentId;
  std::optional<int64_t> page;
  std::optional<int64_t> revision;
  bool operator==(const SearchHit&) const = default;
};

struct SkippedCase {
  std::string caseId;
  std::string caseName;
  std::string reason;
};

struct SearchResults {
  std::vector<SearchHit> hits;
  std::vector<SkippedCase> skipped;
  bool truncated = false;
};

// What one case gave: its hits, why it was skipped (when it was) and whether more matched.
struct CaseSearch {
  std::vector<SearchHit> hits;
  std::optional<std::string> skip_reason;
  bool truncated = false;
};

// A query that names a Bates number: the text around its last run of ASCII digits, lower-cased for
// ASCII, and that run without its leading zeros (empty when the run is all zeros).
struct BatesQuery {
  std::string prefix;
  std::string number;
  std::string suffix;
  bool operator==(const BatesQuery&) const = default;
};

// The searchable names of each case, by case id, with the state of the database file they were
// read from: any save changes that state, and the case is read again at its next search. Safe to
// share between searches running at the same time.
class SearchCache {
 public:
  struct Kept;  // one case's names (search.cpp)

  std::shared_ptr<const Kept> find(const std::string& case_id) const;
  void keep(const std::string& case_id, std::shared_ptr<const Kept> kept);
  // Lets go of the cases that are no longer known.
  void keep_only(const std::vector<config::KnownCase>& cases);
  std::size_t size() const;
  // How many times a case was read to be kept, since the cache was made.
  std::size_t reads() const;

 private:
  mutable std::mutex mutex_;
  std::size_t reads_ = 0;
  std::map<std::string, std::shared_ptr<const Kept>> kept_;
};

// The whole search: the query trimmed, then every known case in order, at most 200 hits. With a
// cache, the hits are the same, read from what it keeps for the cases that did not change.
SearchResults search_cases(const std::vector<config::KnownCase>& cases, std::string_view query,
                           SearchCache* cache = nullptr);
// One case, for a query already trimmed.
CaseSearch search_case(const config::KnownCase& known, std::string_view query,
                       SearchCache* cache = nullptr);

// A backslash before every "%", "_" and "\", for patterns used with ESCAPE '\'.
std::string escape_like(std::string_view text);
std::optional<BatesQuery> bates_query(std::string_view text);
bool bates_matches(std::string_view label, const BatesQuery& query);
// The present parts trimmed, empty ones dropped, the rest joined with " · "; none when none is
// left.
std::optional<std::string> joined(const std::vector<std::optional<std::string>>& parts);
// White space removed from both ends, with the set the page's String.prototype.trim uses.
std::string_view trim_white_space(std::string_view text);

// {"hits", "skipped", "truncated"}, every hit member present (null when absent).
nlohmann::ordered_json to_json(const SearchResults& results);

}  // namespace storage::search
