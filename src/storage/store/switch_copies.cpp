/*
 * Switching linked originals to copies (see switch_copies.h).
 *
 * A `$linked` path comes from a project record, which the page wrote; it is read only when the
 * case's own documents table lists it as a linked original, so a record cannot make the shell
 * copy an arbitrary file of this computer into the case. Each copy is written under a temporary
 * name, flushed, renamed into "Originals" without replacing anything and its folder flushed
 * before the database is told about it.
 */
#include "storage/store/switch_copies.h"

#include <set>

#include "storage/config/ids.h"
#include "storage/layout/layout.h"
#include "storage/project_tables/json_read.h"
#include "storage/store/commit_io.h"
#include "storage/store/manifest.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;
namespace pt = project_tables;
using Json = nlohmann::json;

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

// The copies of one switch: each linked path is read and copied at most once.
class Copier {
 public:
  // Keeps a reference to the case folder, not a copy, so the path passed in must outlive the
  // Copier; the linked list is taken over by move.
  Copier(FileSystem& fs, const fs::path& case_folder, std::vector<LinkedOriginal> linked)
      : fs_(fs), case_folder_(case_folder), linked_(std::move(linked)) {}

  // A repeated path gets the stored answer, failures included. A file named by three projects is
  // therefore read once, counted once in the result, and gives all three records the same copy.
  std::optional<std::string> copy(const std::string& path, const std::string& sha256) {
    if (auto seen = answers_.find(path); seen != answers_.end()) return seen->second;
    auto answer = copy_once(path, sha256);
    answers_.emplace(path, answer);
    return answer;
  }

  SwitchResult result;

 private:
  std::optional<std::string> copy_once(const std::string& path, const std::string& sha256);
  // Decides from the documents table alone, without touching the disk, whether a path may be read.
  bool is_linked_original(const std::string& path, const std::string& sha256) const;
  std::optional<std::string> write_copy(const std::string& name, std::string_view bytes);

  FileSystem& fs_;
  const fs::path& case_folder_;
  const std::vector<LinkedOriginal> linked_;
  // Keyed by the linked path as the record spells it; an empty value means that the attempt was
  // made and failed.
  std::map<std::string, std::optional<std::string>> answers_;
};

bool Copier::is_linked_original(const std::string& path, const std::string& sha256) const {
  for (const auto& document : linked_) {
    // Keeps looking after a hash mismatch, since another row may list the same location with a
    // different hash.
    if (document.location != path) continue;
    // A row without a stored hash matches on its location alone; copy_once still compares the
    // file's bytes with the hash in the record.
    if (!document.sha256 || *document.sha256 == sha256) return true;
  }
  return false;
}

// Returns the copy's path relative to the case folder, or nothing when the original has to stay
// linked. Each refusal puts the bare file name, not the full path, into notConverted and does not
// stop the switch.
std::optional<std::string> Copier::copy_once(const std::string& path, const std::string& sha256) {
  std::string name = fs::path(path).filename().string();
  // The name ends up in JSON text, which must be UTF-8, so a name in any other encoding is
  // replaced by a plain one.
  if (!is_utf8(name)) name = "original";
  const auto not_converted = [&]() -> std::optional<std::string> {
    result.notConverted.push_back(name);
    return std::nullopt;
  };
  // Must come before the read: this is what keeps a path found only in a project record from being
  // opened.
  if (!is_linked_original(path, sha256)) return not_converted();
  auto bytes = fs_.read_whole(path);
  if (!bytes) return not_converted();
  // Hashes the same bytes that are written below, so an original that changed since it was
  // recorded is left linked, and a change after the read cannot reach the copy.
  if (sha256_hex(*bytes) != sha256) return not_converted();
  auto written = write_copy(layout::safe_name(name, "original"), *bytes);
  if (!written) return not_converted();
  ++result.converted;
  return written;
}

// Stages the bytes inside the case folder and then moves them into Originals, so a half-written
// file never appears there. A failed write or move removes the temporary file.
std::optional<std::string> Copier::write_copy(const std::string& name, std::string_view bytes) {
  const fs::path staging = fs::path(layout::kCaseData) / layout::kStaging;
  if (!make_folders(fs_, case_folder_, staging)) return std::nullopt;
  const fs::path temporary = staging / (".copy-" + config::new_id("original"));
  auto at = fs_.open_beneath(case_folder_, temporary, layout::Parents::must_exist);
  if (!at) return std::nullopt;
  auto fd = fs_.create_file(*at);
  if (!fd) return std::nullopt;
  const auto discard = [&]() -> std::optional<std::string> {
    (void)remove_in_case(fs_, case_folder_, temporary);
    return std::nullopt;
  };
  if (!fs_.write_and_sync(fd->get(), bytes)) return discard();
  // Lets go of the open file before it is moved.
  fd = {};

  const fs::path originals(layout::kOriginals);
  const fs::path target = layout::unique_child(case_folder_ / originals, name);
  // Only the file name of the free path is used, because the record and the database need a path
  // relative to the case folder.
  const fs::path relative = originals / target.filename();
  if (!move_in_case(fs_, case_folder_, temporary, relative)) return discard();
  // If the folder entry cannot be flushed, the moved file is taken away again, so no record comes
  // to point at a copy that a power loss could undo.
  if (!sync_path(fs_, case_folder_ / originals)) {
    (void)remove_in_case(fs_, case_folder_, relative);
    return std::nullopt;
  }
  return relative.generic_string();
}

// Visits nested arrays and objects and rewrites references in place. An object with both "$linked"
// and "sha256" is treated as a reference and not searched further, whether or not it could be
// copied.
void walk_linked(Json& value, const CopyStep& copy) {
  if (value.is_array()) {
    for (Json& element : value) walk_linked(element, copy);
    return;
  }
  if (!value.is_object()) return;
  const auto linked = pt::text(value, "$linked");
  const auto sha256 = pt::text(value, "sha256");
  if (linked && sha256) {
    if (auto path = copy(*linked, *sha256)) {
      // Only the path key changes; the hash and any size stay in the object, where
      // collect_file_refs reads them afterwards.
      value.erase("$linked");
      value["$file"] = *path;
    }
    return;
  }
  for (auto& item : value.items()) walk_linked(item.value(), copy);
}

// Tolerates whatever number the record holds: a missing or non-numeric size and a negative one
// give 0, and a fraction is cut, so 12.7 becomes 12.
std::uint64_t size_of(const Json& object) {
  const Json* size = pt::member(object, "size");
  if (size == nullptr || !size->is_number()) return 0;
  if (size->is_number_unsigned()) return size->get<std::uint64_t>();
  if (size->is_number_integer())
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, size->get<std::int64_t>()));
  const double value = size->get<double>();
  return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

}  // namespace

nlohmann::ordered_json to_json(const SwitchResult& result) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["converted"] = result.converted;
  j["notConverted"] = result.notConverted;
  return j;
}

Result<std::vector<LinkedOriginal>> linked_documents(case_db::CaseDb& db) {
  auto stmt = db.conn().prepare(
      "SELECT id, location, sha256 FROM documents WHERE storage = 'linked' AND location IS NOT "
      "NULL ORDER BY id");
  if (!stmt) return fail(stmt.error());
  std::vector<LinkedOriginal> documents;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return documents;
    documents.push_back({stmt->text(0), stmt->text(1), stmt->optional_text(2)});
  }
}

void convert_linked(Json& value, const CopyStep& copy) { walk_linked(value, copy); }

// Gathers "$file" references by path, so a path used several times yields one entry, with the hash
// and size of the last one visited. References that are still "$linked" are not collected.
void collect_file_refs(const Json& value, std::map<std::string, FileRef>& refs) {
  if (value.is_array()) {
    for (const Json& element : value) collect_file_refs(element, refs);
    return;
  }
  if (!value.is_object()) return;
  if (const auto path = pt::text(value, "$file")) {
    refs[*path] = FileRef{*path, pt::text(value, "sha256").value_or(""), size_of(value)};
    return;
  }
  for (const auto& item : value.items()) collect_file_refs(item.value(), refs);
}

// Builds the file rows for one project record. One path that case_path refuses, or one file that
// cannot be hashed when needed, fails the whole call.
Result<std::vector<case_db::FileRow>> referenced_files(const fs::path& case_folder,
                                                       const Json& value, FileSystem& fs) {
  std::map<std::string, FileRef> refs;
  collect_file_refs(value, refs);
  std::vector<case_db::FileRow> rows;
  for (const auto& [path, ref] : refs) {
    auto joined = layout::case_path(case_folder, path);
    if (!joined) return fail(joined.error());
    const std::string clean = layout::clean_relative(path);
    case_db::FileRow row{clean, case_db::file_role(clean), ref.sha256,
                         static_cast<std::int64_t>(ref.size)};
    // A recorded hash is taken as it stands, without reading the file. Only a reference without
    // one has its file read, and then the size comes from the file too.
    if (ref.sha256.empty()) {
      auto digest = sha256_file(*joined, fs);
      if (!digest) return fail(layout::io_message("check " + path, digest.error()));
      row.sha256 = digest->sha256;
      row.byteSize = static_cast<std::int64_t>(digest->size);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Loads the document rows as the database holds them now; apply_document_conversion then changes
// them in memory.
Result<std::vector<case_db::DocumentRow>> documents_after_conversion(case_db::CaseDb& db) {
  auto stmt = db.conn().prepare(
      "SELECT id, file_name, storage, location, sha256, byte_size, page_count, status, "
      "imported_at FROM documents");
  if (!stmt) return fail(stmt.error());
  std::vector<case_db::DocumentRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return rows;
    case_db::DocumentRow document;
    document.id = stmt->text(0);
    document.fileName = stmt->text(1);
    document.storage = stmt->text(2);
    document.location = stmt->optional_text(3);
    document.sha256 = stmt->optional_text(4);
    if (!stmt->is_null(5)) document.byteSize = stmt->integer(5);
    document.pageCount = stmt->integer(6);
    document.status = stmt->text(7);
    document.importedAt = stmt->text(8);
    rows.push_back(std::move(document));
  }
}

// Matches rows to the record's sources by id and follows original, bytes, "$file". A source that
// is still linked has no "$file", so its row keeps its storage and location.
void apply_document_conversion(std::vector<case_db::DocumentRow>& rows, const Json& converted) {
  const Json* sources = pt::member(converted, "sources");
  if (sources == nullptr || !sources->is_array()) return;
  for (auto& row : rows) {
    for (const Json& source : *sources) {
      if (pt::text(source, "id") != row.id) continue;
      const Json* original = pt::member(source, "original");
      const Json* bytes = original != nullptr ? pt::member(*original, "bytes") : nullptr;
      if (const auto file = bytes != nullptr ? pt::text(*bytes, "$file") : std::nullopt) {
        row.storage = "copy";
        row.location = *file;
      }
      // The first source with this id decides, even when it has no copy.
      break;
    }
  }
}

// Originals that cannot be copied are reported in the result and do not fail the switch, whereas a
// damaged record or a database error ends it. The copies are made first and the database is
// updated after all projects have been converted.
Result<SwitchResult> switch_to_copies(CaseStore& store, std::string_view case_id) {
  auto locked = store.lock();
  auto open = store.writable(*locked, case_id);
  if (!open) return fail(open.error());
  const fs::path case_folder = (*open)->case_dir;
  case_db::CaseDb& db = (*open)->db;

  auto projects = db.list_projects();
  if (!projects) return fail(projects.error());
  if (auto made = make_folders(store.fs(), case_folder, fs::path(layout::kOriginals)); !made) {
    return fail(layout::io_message("make the Originals folder", made.error()));
  }
  auto documents = documents_after_conversion(db);
  if (!documents) return fail(documents.error());
  auto active = db.meta("active_project_id");
  if (!active) return fail(active.error());
  if (!*active) return fail("This case has no project record.");
  auto linked = linked_documents(db);
  if (!linked) return fail(linked.error());

  // One Copier serves all projects, so its answers and counts cover the whole case.
  Copier copier(store.fs(), case_folder, std::move(*linked));
  const CopyStep copy = [&](const std::string& path, const std::string& sha256) {
    return copier.copy(path, sha256);
  };
  std::vector<std::string> texts;
  std::vector<case_db::FileRow> files;
  std::set<std::string> seen;
  for (const auto& project : *projects) {
    auto value = pt::read_json(project.recordJson);
    if (!value) return fail("The project record is damaged.");
    // Has to run before the next two steps, which look for the "$file" references it puts in.
    convert_linked(*value, copy);
    auto rows = referenced_files(case_folder, *value, store.fs());
    if (!rows) return fail(rows.error());
    for (auto& row : *rows) {
      // Projects can share files; the first row for a path is kept and later ones are dropped.
      if (seen.insert(row.path).second) files.push_back(std::move(row));
    }
    apply_document_conversion(*documents, *value);
    texts.push_back(pt::write_json(*value));
  }

  const std::string now = now_iso();
  if (auto replaced = db.replace_projects(texts, files, *documents, **active, now); !replaced) {
    return fail(replaced.error());
  }
  const SwitchResult& result = copier.result;
  const std::string detail = std::to_string(result.converted) + " copied; " +
                             std::to_string(result.notConverted.size()) + " not copied";
  if (auto written = db.add_history("switched-to-copies", detail, now); !written) {
    return fail(written.error());
  }
  // The case is marked as holding copies only when nothing was left linked. With 3 copied and 1
  // not copied, the mode stays as it was.
  if (result.notConverted.empty()) {
    if (auto set = db.set_meta("storage_mode", "copy"); !set) return fail(set.error());
  }
  return result;
}

}  // namespace storage::store
