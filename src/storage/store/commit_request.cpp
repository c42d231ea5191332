/*
 * Reading a save request from the page's JSON. Strict on what the save needs (a missing key or a
 * wrong type refuses the whole request before anything on disk is touched), silent on keys it
 * does not know. File paths are brought into clean form here, before anything records them.
 */
#include "storage/config/app_config.h"
#include "storage/layout/layout.h"
#include "storage/store/commit.h"

namespace storage::store {
namespace {

using Json = nlohmann::json;

template <class T>
using Read = tl::expected<T, std::string>;

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string wrong_type(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected);
}

Read<const Json*> required(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return tl::unexpected(missing(key));
  return &*it;
}

Read<std::string> required_text(const Json& object, std::string_view key) {
  auto found = required(object, key);
  if (!found) return tl::unexpected(found.error());
  if (!(*found)->is_string()) return tl::unexpected(wrong_type(key, "a string"));
  return (*found)->get<std::string>();
}

Read<bool> required_bool(const Json& object, std::string_view key) {
  auto found = required(object, key);
  if (!found) return tl::unexpected(found.error());
  if (!(*found)->is_boolean()) return tl::unexpected(wrong_type(key, "a boolean"));
  return (*found)->get<bool>();
}

// Each element through `read_one`; an absent (or null) optional list is empty.
template <class T, class ReadOne>
Read<std::vector<T>> list(const Json& object, std::string_view key, bool optional,
                          ReadOne read_one) {
  const auto it = object.find(key);
  if (it == object.end() || (optional && it->is_null())) {
    if (optional) return std::vector<T>{};
    return tl::unexpected(missing(key));
  }
  if (!it->is_array()) return tl::unexpected(wrong_type(key, "an array"));
  std::vector<T> out;
  out.reserve(it->size());
  for (const Json& element : *it) {
    auto one = read_one(element);
    if (!one) return tl::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

Read<Removal> removal_from_json(const Json& value) {
  if (!value.is_object()) return tl::unexpected(wrong_type("removals", "objects"));
  Removal removal;
  auto path = required_text(value, "path");
  if (!path) return tl::unexpected(path.error());
  auto keep = required_bool(value, "keep");
  if (!keep) return tl::unexpected(keep.error());
  removal.path = std::move(*path);
  removal.keep = *keep;
  return removal;
}

Read<StagedMove> staged_move_from_json(const Json& value) {
  if (!value.is_object()) return tl::unexpected(wrong_type("stagedMoves", "objects"));
  auto from = required_text(value, "from");
  if (!from) return tl::unexpected(from.error());
  auto to = required_text(value, "to");
  if (!to) return tl::unexpected(to.error());
  return StagedMove{std::move(*from), std::move(*to)};
}

Read<config::CaseSummary> summary_from_json(const Json& object) {
  auto found = required(object, "summary");
  if (!found) return tl::unexpected(found.error());
  try {
    return (*found)->get<config::CaseSummary>();
  } catch (const std::exception& error) {
    return tl::unexpected("invalid `summary`: " + std::string(error.what()));
  }
}

}  // namespace

#define TAKE(target, expr)                                       \
  do {                                                           \
    auto taken = (expr);                                         \
    if (!taken) return tl::unexpected(std::move(taken.error())); \
    target = std::move(*taken);                                  \
  } while (false)

tl::expected<CommitRequest, std::string> commit_request_from_json(const Json& value) {
  if (!value.is_object()) return tl::unexpected(std::string("expected an object"));
  CommitRequest request;
  TAKE(request.caseId, required_text(value, "caseId"));
  TAKE(request.projectJson, required_text(value, "projectJson"));
  TAKE(request.summary, summary_from_json(value));
  TAKE(request.documents,
       (list<case_db::DocumentRow>(value, "documents", false, case_db::document_row_from_json)));
  TAKE(request.files, (list<case_db::FileRow>(value, "files", false, case_db::file_row_from_json)));
  // The files table holds each path in one clean form, the one every later comparison uses; a
  // path the case refuses stays as sent, so that the refusal quotes it.
  for (auto& row : request.files) {
    if (layout::case_relative(row.path)) row.path = layout::clean_relative(row.path);
  }
  TAKE(request.events,
       (list<case_db::HistoryEvent>(value, "events", false, case_db::history_event_from_json)));
  TAKE(request.removals, (list<Removal>(value, "removals", false, removal_from_json)));
  if (const auto it = value.find("clearRestoreReview"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return tl::unexpected(wrong_type("clearRestoreReview", "a boolean"));
    request.clearRestoreReview = it->get<bool>();
  }
  TAKE(request.stagedMoves, (list<StagedMove>(value, "stagedMoves", true, staged_move_from_json)));
  return request;
}

#undef TAKE

}  // namespace storage::store
