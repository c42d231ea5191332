/*
 * Strict JSON readers of the rows a save carries (see rows.h). Each refusal names the member, so
 * a command that fails on its arguments says which one.
 */
#include "storage/case_db/rows.h"

#include "storage/project_tables/json_read.h"

namespace storage::case_db {
namespace {

using nlohmann::json;
namespace pt = storage::project_tables;

template <class T>
using Result = tl::expected<T, std::string>;

// Reads members of one JSON object and words the refusals; `what` is the subject that starts each
// sentence. It keeps a reference and a pointer, not copies, so both arguments must outlive it. The
// functions below test is_object before reading any member.
class Reader {
 public:
  Reader(const json& value, const char* what) : value_(value), what_(what) {}

  bool is_object() const { return value_.is_object(); }

  // Absent and wrongly typed members get different sentences. A JSON null counts as present but
  // not text, so it is refused as wrong, not as missing.
  Result<std::string> required_text(const char* key) const {
    const json* found = pt::member(value_, key);
    if (found == nullptr) return missing(key);
    if (!found->is_string()) return wrong(key, "text");
    return found->get<std::string>();
  }

  Result<int64_t> required_integer(const char* key) const {
    const json* found = pt::member(value_, key);
    if (found == nullptr) return missing(key);
    auto number = pt::as_integer(*found);
    if (!number) return wrong(key, "a whole number within the signed 64-bit range");
    return *number;
  }

  // Has three outcomes: an absent or null member gives an empty optional, text gives its value,
  // and any other type is an error. An empty string is text and stays distinct from an empty
  // optional.
  Result<std::optional<std::string>> optional_text(const char* key) const {
    const json* found = pt::member(value_, key);
    if (found == nullptr || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return wrong(key, "text or null");
    return std::optional<std::string>{found->get<std::string>()};
  }

  Result<std::optional<int64_t>> optional_integer(const char* key) const {
    const json* found = pt::member(value_, key);
    if (found == nullptr || found->is_null()) return std::optional<int64_t>{};
    auto number = pt::as_integer(*found);
    if (!number) return wrong(key, "a whole number within the signed 64-bit range, or null");
    return std::optional<int64_t>{*number};
  }

  tl::unexpected<std::string> not_object() const {
    return tl::unexpected(std::string(what_) + " must be an object.");
  }

 private:
  tl::unexpected<std::string> missing(const char* key) const {
    return tl::unexpected(std::string(what_) + " is missing \"" + key + "\".");
  }
  // Example: a Reader made with "A file row" and the call wrong("path", "text") give: A file row
  // member "path" must be text.
  tl::unexpected<std::string> wrong(const char* key, const char* type) const {
    return tl::unexpected(std::string(what_) + " member \"" + key + "\" must be " + type + ".");
  }

  const json& value_;
  const char* what_;
};

// Assigns the value to `target`, or leaves the enclosing function with the error, so it fits only
// functions whose result can hold a std::string error. `expr` is evaluated once, and the do/while
// makes the macro a single statement that needs its own semicolon.
#define TAKE(target, expr)                                         \
  do {                                                             \
    auto _taken = (expr);                                          \
    if (!_taken) return tl::unexpected(std::move(_taken.error())); \
    target = std::move(*_taken);                                   \
  } while (false)

}  // namespace

// rfind with position 0 can match only at the start, which makes it a prefix test.
// "Originals/a.pdf" is "original", but "x/Originals/a.pdf", "originals/a.pdf" and plain
// "Originals" without the slash are all "case-data".
std::string file_role(std::string_view path) {
  if (path.rfind("Originals/", 0) == 0) return "original";
  if (path.rfind("Exports/", 0) == 0) return "export";
  return "case-data";
}

nlohmann::ordered_json to_json(const FileRow& row) {
  nlohmann::ordered_json out;
  out["path"] = row.path;
  out["role"] = row.role;
  out["sha256"] = row.sha256;
  out["byteSize"] = row.byteSize;
  return out;
}

// Members are read one after another and the first failure ends the reading, so the caller hears
// of one problem at a time and never receives a half-filled row.
tl::expected<FileRow, std::string> file_row_from_json(const json& value) {
  const Reader read(value, "A file row");
  if (!read.is_object()) return read.not_object();
  FileRow row;
  TAKE(row.path, read.required_text("path"));
  TAKE(row.role, read.required_text("role"));
  TAKE(row.sha256, read.required_text("sha256"));
  TAKE(row.byteSize, read.required_integer("byteSize"));
  return row;
}

tl::expected<DocumentRow, std::string> document_row_from_json(const json& value) {
  const Reader read(value, "A document row");
  if (!read.is_object()) return read.not_object();
  DocumentRow row;
  TAKE(row.id, read.required_text("id"));
  TAKE(row.fileName, read.required_text("fileName"));
  TAKE(row.storage, read.required_text("storage"));
  // Checked as soon as it is read, so an unknown storage value is reported before any problem in
  // the members that follow.
  if (row.storage != "copy" && row.storage != "linked") {
    return tl::unexpected(
        std::string("A document row member \"storage\" must be \"copy\" or "
                    "\"linked\"."));
  }
  TAKE(row.location, read.optional_text("location"));
  TAKE(row.sha256, read.optional_text("sha256"));
  TAKE(row.byteSize, read.optional_integer("byteSize"));
  TAKE(row.pageCount, read.required_integer("pageCount"));
  TAKE(row.status, read.required_text("status"));
  TAKE(row.importedAt, read.required_text("importedAt"));
  return row;
}

// An event carries no time of its own; append_history stamps it with the time of the save.
tl::expected<HistoryEvent, std::string> history_event_from_json(const json& value) {
  const Reader read(value, "A history event");
  if (!read.is_object()) return read.not_object();
  HistoryEvent event;
  TAKE(event.action, read.required_text("action"));
  TAKE(event.detail, read.required_text("detail"));
  return event;
}

}  // namespace storage::case_db
