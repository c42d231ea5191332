/*
 * Export reconciliation at open (see reconcile.h).
 *
 * The recorded folders come from the files table first and the project records second; a save
 * writes both in one transaction, so together they say which export folders a committed save
 * made. What they do not name is swept aside, which is only safe when every input could be read:
 * a table or record that could not be read leaves the sweep out for this open, rather than
 * taking a committed export for a stray one. Paths read from project records are checked like
 * any path the page sends, since they too end up in renames.
 *
 * A save waits its files under `.partial` names only until its transaction commits, so a
 * `.partial` file or folder that matches the record is a finished save whose last rename was cut
 * short: it is completed, never set aside.
 */
#include "storage/store/reconcile.h"

#include <glib.h>
#include <sys/stat.h>

#include <locale>
#include <memory>
#include <set>
#include <utility>

#include "platform/log.h"
#include "storage/layout/layout.h"
#include "storage/project_tables/json_read.h"
#include "storage/store/commit_io.h"
#include "storage/store/manifest.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;
namespace pt = project_tables;
using Json = nlohmann::json;

constexpr std::string_view kPartial = ".partial";

auto logger() { return platform::log::logger("storage::store"); }

fs::path recovered_relative() { return fs::path(layout::kCaseData) / layout::kRecoveredExports; }

bool ends_with_partial(std::string_view name) { return name.ends_with(kPartial); }

// An empty part between two slashes is kept, but a trailing slash adds none: "a//b/" gives "a", ""
// and "b". Empty text gives no parts.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto slash = text.find('/');
    parts.emplace_back(text.substr(0, slash));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

// Joins the parts from `from` up to but not including `to`; a `to` past the end is cut back to the
// number of parts.
std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

bool is_version_kind(std::string_view kind) {
  return kind == layout::kProductions || kind == layout::kHearingSets;
}

// Full Unicode lower case (per code point), for telling folder names apart the way a
// case-insensitive disk does.
std::string lower_unicode(std::string_view text) {
  // Built once, on first use. std::locale throws when the system does not have the named locale;
  // then only ASCII letters are lowered below and other letters keep their case.
  static const std::optional<std::locale> utf8 = []() -> std::optional<std::locale> {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }();
  std::u32string points;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length of the sequence, and the masks below keep its payload bits.
    // The bytes C3 89 have length 2 and give (3 << 6) | 9 = 0xC9.
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    char32_t point = length == 1   ? c
                     : length == 2 ? (c & 0x1F)
                     : length == 3 ? (c & 0x0F)
                                   : (c & 0x07);
    // The bound on the text size stops a sequence that is cut off at the end from being read past
    // it. The decoding does not reject malformed bytes, so the result is for comparing names, not
    // for showing or for use as a path.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    points.push_back(point);
    i += length;
  }
  std::string out;
  for (char32_t point : points) {
    if (point < 0x80) {
      if (point >= 'A' && point <= 'Z') point += 'a' - 'A';
    } else if (utf8) {
      point = static_cast<char32_t>(
          std::use_facet<std::ctype<wchar_t>>(*utf8).tolower(static_cast<wchar_t>(point)));
    }
    // Each point is encoded by its own value after lowering, not by the length it was read with.
    // 0xC9 lowers to 0xE9, which is written as C3 A9.
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return out;
}

// Hex digests may be recorded in either letter case, so "AB" equals "ab". Two empty digests
// compare equal; check_file handles an empty expected digest before it gets here.
bool same_digest(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(expected[i]) != lower(actual[i])) return false;
  }
  return true;
}

// A path inside an export folder as text from a record: plain components only.
std::optional<std::string> inner_path(std::string_view text) {
  if (text.empty() || text.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  for (auto& part : split(text)) {
    // Leaving out empty and "." parts gives one spelling per file, so "a//./b.pdf" and "a/b.pdf"
    // become the same key in the record.
    if (part.empty() || part == ".") continue;
    // A ".." part could lead out of the export folder, and a NUL byte would cut the path short in
    // a system call, so either one refuses the whole path rather than just the part.
    if (part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  return join(parts, 0, parts.size());
}

// A file whose digest must match: the reason it does not, or none.
std::optional<std::string> check_file(FileSystem& fs, const fs::path& file,
                                      const std::string& shown, std::string_view digest) {
  if (kind_of(file) != layout::EntryKind::file) return "missing " + shown;
  // Without a recorded digest the presence of the file is all that can be checked, and that counts
  // as a match.
  if (digest.empty()) return std::nullopt;
  const auto actual = sha256_file(file, fs);
  if (!actual) return "could not read " + shown + ": " + actual.error().message();
  if (!same_digest(digest, actual->sha256)) return "checksum mismatch on " + shown;
  return std::nullopt;
}

const Json* object_member(const Json& object, std::string_view key) {
  const Json* found = pt::member(object, key);
  return found != nullptr && found->is_object() ? found : nullptr;
}

// Missing text comes back as an empty string, so callers test for empty and need not tell an
// absent member from an empty one.
std::string non_empty_text(const Json& object, std::string_view key) {
  return pt::text(object, key).value_or("");
}

// The text of `object.outer.inner`, empty when any step is missing or not text.
std::string nested_text(const Json& object, std::string_view outer, std::string_view inner) {
  const Json* found = object_member(object, outer);
  return found != nullptr ? non_empty_text(*found, inner) : std::string();
}

// --- The recorded folders ---------------------------------------------------------------------

class Recorded {
 public:
  // Keyed by the folder's path relative to the case folder. The value maps a file's path inside
  // that folder to its digest, which is empty when the record gives none.
  std::map<std::string, RecordedFiles> folders;
  // Files table rows of exports that are single files (not inside a version folder).
  std::vector<case_db::FileRow> single_files;
  // False when the files table or some project record could not be read.
  bool complete = true;

  void add_file_rows(const std::vector<case_db::FileRow>& rows);
  void add_project(const Json& record);

 private:
  // The cleaned folder path when `text` is an acceptable export folder of the case.
  static std::optional<std::string> folder_key(std::string_view text);
  void add(const std::string& folder, std::string_view inner, const std::string& digest);
  void add_full(const std::string& folder, std::string_view full_path, const std::string& digest);
  void add_production_revision(const Json& revision);
  void add_finalized_export(const Json& record);
  void add_hearing_set_version(const Json& version);
};

// Accepts only a path below the exports folder; the exports folder itself is refused because of
// the slash in the prefix. Everything that enters `folders` or `single_files` passes here first,
// so later renames start from a checked path.
std::optional<std::string> Recorded::folder_key(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto relative = layout::case_relative(text);
  if (!relative) return std::nullopt;
  const std::string key = relative->generic_string();
  if (!key.starts_with(std::string(layout::kExports) + "/")) return std::nullopt;
  return key;
}

void Recorded::add(const std::string& folder, std::string_view inner, const std::string& digest) {
  const auto path = inner_path(inner);
  if (!path) return;
  // try_emplace keeps a digest that is already there. As the files table is read before the
  // project records, its digest wins over the one in a record. The path is checked first, so a
  // refused one does not create an entry for its folder.
  folders[folder].try_emplace(*path, digest);
}

void Recorded::add_full(const std::string& folder, std::string_view full_path,
                        const std::string& digest) {
  const auto cleaned = folder_key(full_path);
  // The added slash stops a folder ending in "v1" from claiming files of "v10". What is left after
  // the folder and its slash is the inner path, so "v1/a.pdf" below the same parent gives "a.pdf".
  if (!cleaned || !cleaned->starts_with(folder + "/")) return;
  add(folder, std::string_view(*cleaned).substr(folder.size() + 1), digest);
}

void Recorded::add_file_rows(const std::vector<case_db::FileRow>& rows) {
  for (const auto& row : rows) {
    const auto cleaned = folder_key(row.path);
    if (!cleaned) continue;
    const auto parts = split(*cleaned);
    // The first four parts are the exports folder, the kind, the project and the version; a file
    // needs at least a fifth. With six parts, the first four form the folder key and the last two,
    // such as "sub/a.pdf", the inner path.
    if (parts.size() >= 5 && is_version_kind(parts[1])) {
      folders[join(parts, 0, 4)][join(parts, 4, parts.size())] = row.sha256;
    } else {
      single_files.push_back({*cleaned, row.role, row.sha256, row.byteSize});
    }
  }
}

void Recorded::add_production_revision(const Json& revision) {
  const auto folder = folder_key(non_empty_text(revision, "folderPath"));
  if (!folder) return;
  // The folder is recorded even when no part can be read from the revision, so the sweep does not
  // take it for a stray one. check_folder then reports it as having no recorded files.
  folders.try_emplace(*folder);
  const Json* parts = pt::member(revision, "parts");
  if (parts == nullptr || !parts->is_array()) return;
  for (const Json& part : *parts) {
    const std::string digest = non_empty_text(part, "pdfSha256");
    const std::string name = non_empty_text(part, "fileName");
    // A file name is relative to the revision folder, while "filePath" is relative to the case and
    // must lie in that folder, hence the two ways of adding.
    if (!name.empty()) {
      add(*folder, name, digest);
    } else {
      add_full(*folder, non_empty_text(part, "filePath"), digest);
    }
  }
}

void Recorded::add_finalized_export(const Json& record) {
  if (pt::text(record, "status") != "finalized") return;
  const auto folder = folder_key(non_empty_text(record, "revisionFolder"));
  if (!folder) return;
  const Json* parts = pt::member(record, "parts");
  const bool has_parts = parts != nullptr && parts->is_array() && !parts->empty();
  const std::string manifest_file = nested_text(record, "manifestBytes", "$file");
  // A finalized record that lists neither parts nor a stored manifest does not show that files
  // were written, so it adds no folder.
  if (!has_parts && manifest_file.empty()) return;
  folders.try_emplace(*folder);
  if (has_parts) {
    for (const Json& part : *parts) {
      std::string digest = non_empty_text(part, "pdfSha256");
      if (digest.empty()) digest = nested_text(part, "pdfBytes", "sha256");
      // The stored file reference is preferred, then the file path, and last the bare file name.
      // The first two are case paths and go through add_full; the name is already relative to the
      // folder.
      if (const auto file = nested_text(part, "pdfBytes", "$file"); !file.empty()) {
        add_full(*folder, file, digest);
      } else if (const auto path = non_empty_text(part, "filePath"); !path.empty()) {
        add_full(*folder, path, digest);
      } else {
        add(*folder, non_empty_text(part, "fileName"), digest);
      }
    }
  }
  if (!manifest_file.empty()) {
    add_full(*folder, manifest_file, nested_text(record, "manifestBytes", "sha256"));
  }
  if (const auto index = nested_text(record, "companionIndexBytes", "$file"); !index.empty()) {
    add_full(*folder, index, nested_text(record, "companionIndexBytes", "sha256"));
  }
}

void Recorded::add_hearing_set_version(const Json& version) {
  const auto folder = folder_key(non_empty_text(version, "folderPath"));
  if (!folder) return;
  folders.try_emplace(*folder);
  // Shared by the lists, binder parts and exhibits below. An item with neither a usable name nor a
  // path is dropped by inner_path or folder_key without an error.
  const auto add_item = [&](const Json& item, std::string digest) {
    const std::string name = non_empty_text(item, "fileName");
    if (!name.empty()) {
      add(*folder, name, digest);
    } else {
      add_full(*folder, non_empty_text(item, "filePath"), digest);
    }
  };
  for (const std::string_view key : {"exhibitListDocx", "exhibitListPdf"}) {
    const Json* list = object_member(version, key);
    if (list == nullptr) continue;
    std::string digest = non_empty_text(*list, "sha256");
    if (digest.empty()) digest = nested_text(*list, "bytes", "sha256");
    add_item(*list, digest);
  }
  for (const std::string_view key : {"binderParts", "exhibits"}) {
    const Json* items = pt::member(version, key);
    if (items == nullptr || !items->is_array()) continue;
    for (const Json& item : *items) {
      std::string digest = non_empty_text(item, "pdfSha256");
      if (digest.empty()) digest = nested_text(item, "pdfBytes", "sha256");
      add_item(item, digest);
    }
  }
  std::string manifest_digest = non_empty_text(version, "manifestSha256");
  if (manifest_digest.empty()) manifest_digest = nested_text(version, "manifestBytes", "sha256");
  const Json* manifest = object_member(version, "manifestBytes");
  // The manifest is expected when the record has a digest for it or refers to a stored file. Its
  // name is fixed, so the text of "$file" is not used; with no digest, only its presence is
  // checked.
  if (!manifest_digest.empty() || (manifest != nullptr && manifest->contains("$file"))) {
    add(*folder, kManifestName, manifest_digest);
  }
}

// A list that is missing or not an array is passed over, as are elements that are not objects.
// Neither clears `complete`, which concerns only records that cannot be read at all.
void Recorded::add_project(const Json& record) {
  const auto each = [&](std::string_view key, auto&& add_one) {
    const Json* list = pt::member(record, key);
    if (list == nullptr || !list->is_array()) return;
    for (const Json& element : *list) {
      if (element.is_object()) add_one(element);
    }
  };
  each("productionRevisions", [&](const Json& e) { add_production_revision(e); });
  each("exports", [&](const Json& e) { add_finalized_export(e); });
  each("hearingSetVersions", [&](const Json& e) { add_hearing_set_version(e); });
}

Recorded read_recorded(case_db::CaseDb& db) {
  Recorded recorded;
  // The rows go in before the project records because Recorded::add keeps the first digest it is
  // given for a file.
  if (auto rows = db.files()) {
    recorded.add_file_rows(*rows);
  } else {
    recorded.complete = false;
  }
  auto projects = db.list_projects();
  if (!projects) {
    recorded.complete = false;
    // What the files table gave is still returned, so the recorded folders can be checked and
    // completed; the cleared flag holds back just the sweep.
    return recorded;
  }
  for (const auto& project : *projects) {
    auto value = pt::read_json(project.recordJson);
    if (!value) {
      recorded.complete = false;
      // One unreadable record does not stop the others from being used.
      continue;
    }
    recorded.add_project(*value);
  }
  return recorded;
}

// --- One run ----------------------------------------------------------------------------------

class Run {
 public:
  // The case folder, database and file system are held by reference and must outlive the run. The
  // time is taken once, so all history entries of one run carry the same stamp.
  Run(const fs::path& case_folder, case_db::CaseDb& db, FileSystem& fs)
      : case_folder_(case_folder), db_(db), fs_(fs), now_(now_iso()) {}

  void check_folder(const std::string& key, const RecordedFiles& files);
  void complete_single_file(const case_db::FileRow& row);
  void sweep_versions(std::string_view kind, const Recorded& recorded);
  void sweep_packets();
  // Moves the list out of the run, so it is to be called once, after the last check or sweep.
  std::vector<std::string> notices() { return std::move(notices_); }

 private:
  // Sends one text to the log, the case history and the page. Outcomes that the user need not see,
  // such as a completed rename, are logged and written to the history directly instead.
  void notice(std::string text, std::string_view action) {
    // A notice goes to the page as JSON text; a folder name that is not UTF-8 is worded with
    // U+FFFD so the open that did happen is not answered as a failure.
    text = valid_utf8(std::move(text));
    logger()->warn("{}", text);
    history(action, text);
    notices_.push_back(std::move(text));
  }
  void history(std::string_view action, std::string_view detail) {
    (void)db_.add_history(action, detail, now_);
  }
  // The destination of a move aside, relative to the case folder; none when it failed.
  std::optional<std::string> set_aside(const fs::path& path) {
    auto moved = move_aside(case_folder_, path, fs_);
    if (!moved) return std::nullopt;
    return relative_to(case_folder_, *moved);
  }
  bool completes(const fs::path& from, const fs::path& to, const std::string& key);

  const fs::path& case_folder_;
  case_db::CaseDb& db_;
  FileSystem& fs_;
  const std::string now_;
  std::vector<std::string> notices_;
};

bool Run::completes(const fs::path& from, const fs::path& to, const std::string& key) {
  if (auto renamed = move_in_case(fs_, case_folder_, from, to); !renamed) {
    // Left for the next open; the page hears of it, the history does not.
    const std::string text =
        "Could not finish renaming " + key + " from .partial: " + renamed.error().message();
    logger()->warn("{}", text);
    notices_.push_back(valid_utf8(text));
    return false;
  }
  // The rename is an entry in the parent folder, so that folder is flushed for the new name to
  // survive a crash.
  sync_or_log(fs_, (case_folder_ / to).parent_path());
  const std::string done = "Completed " + key + " from interrupted commit.";
  logger()->info("{}", done);
  history("export-reconciled", done);
  return true;
}

// Settles one recorded folder by what is on disk. With only the `.partial` twin there, it is
// verified and then renamed or set aside; with neither there, the loss is reported; with the final
// folder there, a twin is a leftover and the final folder is checked for missing files. Must run
// before sweep_versions, which passes over twins of recorded folders.
void Run::check_folder(const std::string& key, const RecordedFiles& files) {
  const fs::path final_relative(key);
  const fs::path twin_relative(key + std::string(kPartial));
  // Both names are checked before anything is read or renamed, because a link on the way would
  // lead the steps below into a folder outside this tree.
  if (!layout::no_links_inside(case_folder_, final_relative) ||
      !layout::no_links_inside(case_folder_, twin_relative)) {
    const std::string text =
        key + " is reached through a link to another folder, so Tessivane did not check it.";
    logger()->warn("{}", text);
    notices_.push_back(valid_utf8(text));
    return;
  }
  const fs::path final_folder = case_folder_ / final_relative;
  const fs::path twin = case_folder_ / twin_relative;
  const bool final_present = kind_of(final_folder) == layout::EntryKind::folder;

  if (!final_present && kind_of(twin) == layout::EntryKind::folder) {
    // The twin is checked by digest, not just by presence: the rename gives it the final name, and
    // later opens look only for the files in a folder that has that name.
    if (const auto reason = verify_revision_folder(twin, files, fs_)) {
      const std::string destination =
          set_aside(twin).value_or(recovered_relative().generic_string());
      notice(key + " was incomplete (" + *reason + "); moved to " + destination + ".",
             "export-incomplete");
      return;
    }
    (void)completes(twin_relative, final_relative, key);
    return;
  }
  if (!final_present) {
    notice(key + " is recorded in the case database, but its folder is missing on disk.",
           "export-incomplete");
    return;
  }
  // The final folder exists, so the twin cannot be renamed onto it and is moved aside. This is
  // logged and kept in the history, but the page gets no notice.
  if (kind_of(twin) != layout::EntryKind::none) {
    if (const auto destination = set_aside(twin)) {
      const std::string moved = "Moved leftover " + key + ".partial to " + *destination + ".";
      logger()->warn("{}", moved);
      history("export-recovered", moved);
    }
  }
  std::optional<std::string> reason;
  if (files.empty()) reason = "no recorded export files";
  for (const auto& [path, digest] : files) {
    // Only presence is checked here, which avoids hashing every export at each open. The loop
    // stops at the first missing file, so a notice names one file even when several are gone.
    if (kind_of(final_folder / path) != layout::EntryKind::file) {
      reason = "missing " + path;
      break;
    }
  }
  if (reason) notice(key + " is incomplete (" + *reason + ").", "export-incomplete");
}

// A single export file whose save was recorded but whose last rename was cut short.
void Run::complete_single_file(const case_db::FileRow& row) {
  const fs::path final_relative(row.path);
  const fs::path partial_relative(row.path + std::string(kPartial));
  // Anything at the final path, whatever its kind, ends the work here, so an existing entry is not
  // replaced by the rename.
  if (kind_of(case_folder_ / final_relative) != layout::EntryKind::none) return;
  if (!layout::no_links_inside(case_folder_, partial_relative)) return;
  const fs::path partial = case_folder_ / partial_relative;
  // A row with neither a final nor a `.partial` file on disk is left alone without a notice.
  if (kind_of(partial) != layout::EntryKind::file) return;

  auto reason = check_file(fs_, partial, row.path, row.sha256);
  if (!reason) {
    std::error_code error;
    const auto size = fs::file_size(partial, error);
    // The size is compared as well, since a row without a digest passes check_file by presence
    // alone. A size that cannot be read counts as a mismatch.
    if (error || static_cast<std::int64_t>(size) != row.byteSize) {
      reason = "checksum mismatch on " + row.path;
    }
  }
  if (reason) {
    const std::string destination =
        set_aside(partial).value_or(recovered_relative().generic_string());
    notice(row.path + " was incomplete (" + *reason + "); moved to " + destination + ".",
           "export-incomplete");
    return;
  }
  (void)completes(partial_relative, final_relative, row.path);
}

// Device and inode numbers identify a folder however its name is spelled. lstat does not follow
// links, so a link at a recorded path adds nothing, and a folder that is missing is skipped.
std::set<std::pair<dev_t, ino_t>> recorded_folder_ids(const fs::path& case_folder,
                                                      const Recorded& recorded) {
  std::set<std::pair<dev_t, ino_t>> ids;
  for (const auto& [key, files] : recorded.folders) {
    struct stat info {};
    if (::lstat((case_folder / key).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      ids.insert({info.st_dev, info.st_ino});
    }
  }
  return ids;
}

void Run::sweep_versions(std::string_view kind, const Recorded& recorded) {
  const fs::path kind_relative = fs::path(layout::kExports) / std::string(kind);
  if (!layout::no_links_inside(case_folder_, kind_relative)) return;
  bool listed = false;
  const auto projects = visible_folders(case_folder_ / kind_relative, &listed);
  // A kind folder that does not exist or cannot be opened leaves nothing to sweep.
  if (!listed) return;

  std::set<std::string> lowered;
  // Names are compared in lower case, because on a case-insensitive disk the folder may be listed
  // with other capitals than the record has. When in doubt this keeps a folder rather than moving
  // it.
  for (const auto& [key, files] : recorded.folders) lowered.insert(lower_unicode(key));
  const auto ids = recorded_folder_ids(case_folder_, recorded);

  // Project folders are never made under a `.partial` name, so a project named "X.partial" is
  // looked into like any other.
  for (const auto& project : projects) {
    for (const auto& version : visible_folders(project.path())) {
      const std::string relative = relative_to(case_folder_, version.path());
      const std::string lower = lower_unicode(relative);
      if (lowered.contains(lower)) continue;
      // The twin of a recorded folder was dealt with above; one still here is waiting for a
      // rename that failed, and stays for the next open.
      if (ends_with_partial(lower) &&
          lowered.contains(lower.substr(0, lower.size() - kPartial.size()))) {
        continue;
      }
      struct stat info {};
      // Catches a recorded folder whose listed name differs from the record in more than letter
      // case, for example in how an accented letter is composed. Without this a committed export
      // would be moved aside.
      if (::lstat(version.path().c_str(), &info) == 0 && ids.contains({info.st_dev, info.st_ino})) {
        continue;
      }
      if (const auto destination = set_aside(version.path())) {
        notice("Moved unrecorded export folder " + relative + " to " + *destination + ".",
               "export-recovered");
      }
    }
  }
}

// Looks at names alone and does not consult the record, so complete_single_file must have run
// first: it gives recorded files their final names. Entries without the `.partial` ending stay,
// recorded or not.
void Run::sweep_packets() {
  const fs::path packets = fs::path(layout::kExports) / layout::kPackets;
  if (!layout::no_links_inside(case_folder_, packets)) return;
  std::error_code error;
  fs::directory_iterator it(case_folder_ / packets, error);
  if (error) return;
  // The paths are gathered first and moved afterwards, because moving entries out of a folder
  // while it is being listed could change what the listing returns.
  std::vector<fs::path> leftovers;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    const auto status = it->symlink_status(kind_error);
    // The status is that of the entry itself, so links and special files are passed over and stay
    // where they are.
    if (kind_error || !(fs::is_directory(status) || fs::is_regular_file(status))) continue;
    if (ends_with_partial(it->path().filename().string())) leftovers.push_back(it->path());
  }
  for (const auto& path : leftovers) {
    const std::string relative = relative_to(case_folder_, path);
    if (const auto destination = set_aside(path)) {
      notice("Moved incomplete packet export " + relative + " to " + *destination + ".",
             "export-recovered");
    }
  }
}

}  // namespace

FsResult<fs::path> move_aside(const fs::path& case_folder, const fs::path& path, FileSystem& fs) {
  if (kind_of(path) == layout::EntryKind::none) {
    return tl::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const fs::path recovered = recovered_relative();
  if (!layout::no_links_inside(case_folder, recovered)) {
    return tl::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  (void)make_folders(fs, case_folder, recovered);
  std::string name = relative_to(case_folder, path);
  // Turns the relative path into a single name that still shows where the item came from: "a/b/c"
  // becomes "a - b - c". The search goes on 3 characters further, just past the inserted text.
  for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 3)) {
    name.replace(at, 1, " - ");
  }
  // unique_child picks the final name, so the destination may differ from the text built above;
  // callers should report the returned path.
  const fs::path destination =
      layout::unique_child(case_folder / recovered, layout::safe_name(name, "recovered-export"));
  const fs::path from = relative_to(case_folder, path);
  if (auto moved = move_in_case(fs, case_folder, from, recovered / destination.filename());
      !moved) {
    return tl::unexpected(moved.error());
  }
  // A leftover moved aside matters to nobody; a crash that undoes the move only brings it back.
  sync_or_log(fs, case_folder / recovered);
  // A move between folders changes both of them, so the folder the item left is flushed as well as
  // the one it went to.
  sync_or_log(fs, path.parent_path());
  return destination;
}

// The same move for callers that need to know only whether it worked; the error code is dropped.
std::optional<fs::path> move_aside_to_recovered(const fs::path& case_folder, const fs::path& path,
                                                FileSystem& fs) {
  auto moved = move_aside(case_folder, path, fs);
  if (!moved) return std::nullopt;
  return *moved;
}

std::optional<std::string> verify_revision_folder(const fs::path& folder,
                                                  const RecordedFiles& files, FileSystem& fs) {
  // Counts successful checks, not distinct files: one listed both in the record and in the
  // manifest counts twice. Only zero matters at the end.
  std::size_t verified = 0;
  for (const auto& [path, digest] : files) {
    if (auto reason = check_file(fs, folder / path, path, digest)) return reason;
    ++verified;
  }
  const fs::path manifest_path = folder / kManifestName;
  // A manifest is optional here. If the record expects one, the loop above has already reported it
  // missing; if there is one, the files it lists must match too, which can reveal a gap the record
  // does not know of.
  if (kind_of(manifest_path) == layout::EntryKind::file) {
    auto text = fs.read_whole(manifest_path);
    if (!text) return "could not read manifest.json: " + text.error().message();
    auto manifest = pt::read_json(*text);
    if (!manifest) return std::string("manifest.json is not valid JSON");
    const auto check_listed = [&](std::string_view key,
                                  auto digest_of) -> std::optional<std::string> {
      const Json* list = pt::member(*manifest, key);
      // A manifest need not have both lists, so an absent one is no reason to refuse the folder.
      if (list == nullptr || !list->is_array()) return std::nullopt;
      for (const Json& entry : *list) {
        const std::string name = non_empty_text(entry, "fileName");
        if (name.empty()) continue;
        const auto inner = inner_path(name);
        // The name is one that inner_path refuses, such as one with a ".." part. It is reported as
        // missing and the path is not opened.
        if (!inner) return "missing " + name;
        if (auto reason = check_file(fs, folder / *inner, name, digest_of(entry))) return reason;
        ++verified;
      }
      return std::nullopt;
    };
    if (auto reason = check_listed(
            "parts", [](const Json& entry) { return non_empty_text(entry, "pdfSha256"); })) {
      return reason;
    }
    if (auto reason = check_listed("files", [](const Json& entry) {
          std::string digest = non_empty_text(entry, "sha256");
          // Entries of this list may carry their digest under either key; "sha256" is taken first.
          return digest.empty() ? non_empty_text(entry, "pdfSha256") : digest;
        })) {
      return reason;
    }
  }
  // An empty record with no manifest entries would otherwise pass without a single check. With an
  // empty record and a manifest that lists two good files, the count is 2 and the folder is
  // accepted.
  if (verified == 0) return std::string("no verified export files");
  return std::nullopt;
}

std::vector<std::string> reconcile_exports(const fs::path& case_folder, case_db::CaseDb& db,
                                           FileSystem& fs) {
  const Recorded recorded = read_recorded(db);
  Run run(case_folder, db, fs);
  // Checks come before sweeps: they finish or set aside the `.partial` items of recorded exports,
  // so the sweeps are left with what the record does not name. Checks run even on an incomplete
  // record, since they act on entries that were read.
  for (const auto& [key, files] : recorded.folders) run.check_folder(key, files);
  for (const auto& row : recorded.single_files) run.complete_single_file(row);
  if (recorded.complete) {
    run.sweep_versions(layout::kProductions, recorded);
    run.sweep_versions(layout::kHearingSets, recorded);
    run.sweep_packets();
  } else {
    logger()->warn("export sweep skipped: the case record could not be read whole");
  }
  return run.notices();
}

// Takes the folder and database from the open case and the file system from the store. The unnamed
// parameter is not used in the body.
std::vector<std::string> reconcile_exports(CaseStore& store, CaseStore::Inner&, OpenCase& open) {
  return reconcile_exports(open.case_dir, open.db, store.fs());
}

}  // namespace storage::store
