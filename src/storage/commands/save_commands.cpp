/*
 * Command bodies of the save and of case maintenance. Arguments are read by their camel-case keys
 * through Args, whose failures name the command and the key; everything else is the store's own
 * sentence. Folders from the page are accepted only when the user chose them in this run's folder
 * window.
 */
#include "storage/commands/save_commands.h"

#include "storage/store/commit.h"
#include "storage/store/maintenance.h"
#include "storage/store/removed.h"
#include "storage/store/switch_copies.h"

namespace storage::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

}  // namespace

// Two kinds of failure leave here. A request that cannot be converted is reported as an invalid
// "request" argument with the converter's reason, while a failure of the commit itself goes out in
// the store's words. Nothing is committed unless the whole request converted.
SaveReply commit_case_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(value, args.value("request"));
  auto request = store::commit_request_from_json(*value);
  if (!request) return tl::unexpected(args.invalid("request", request.error()));
  auto revision = store::commit(store, *request);
  if (!revision) return tl::unexpected(revision.error());
  return Json(*revision);
}

// The file list is converted here item by item because json_or_error takes one value with its own
// to_json, not a list of them.
SaveReply list_removed_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  auto files = store::list_removed(store, *case_id);
  if (!files) return tl::unexpected(files.error());
  // Starts as an array on purpose: a default Json is null, and a case with no removed files would
  // then reply null instead of [].
  Json list = Json::array();
  for (const auto& file : *files) list.push_back(store::to_json(file));
  return list;
}

// Both arguments are read before the store is called, so a missing name fails with nothing
// deleted.
SaveReply delete_removed_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(name, args.text("name"));
  return null_or_error(store::delete_removed(store, *case_id, *name));
}

// json_or_error calls to_json without a namespace, so the result's type must bring a matching
// overload with it; a changed return type needs one as well.
SaveReply switch_to_copies_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  return json_or_error(store::switch_to_copies(store, *case_id));
}

SaveReply rename_case_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(name, args.text("name"));
  return json_or_error(store::rename_case(store, *case_id, *name));
}

SaveReply discard_case_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  return null_or_error(store::discard_case(store, *case_id));
}

// The path is text from the page, so it must pass require_chosen_folder before the store looks at
// the folder. Moving the check after the call would let the page inspect any path it names.
SaveReply inspect_case_folder_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(path, args.text("path"));
  if (auto chosen = store.require_chosen_folder(*path); !chosen) {
    return tl::unexpected(chosen.error());
  }
  return json_or_error(store::inspect_case_folder(store, fs::path(*path)));
}

// Makes the folder check itself instead of relying on an earlier inspect_case_folder_command call,
// since nothing here ties the two commands together.
SaveReply add_case_folder_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(path, args.text("path"));
  if (auto chosen = store.require_chosen_folder(*path); !chosen) {
    return tl::unexpected(chosen.error());
  }
  return json_or_error(store::add_case_folder(store, fs::path(*path)));
}

// A side that is null and a side that is left out both reach the store as an empty optional, so
// the two cannot be told apart there. A side of another type, such as a number, fails before the
// store is called.
SaveReply set_case_side_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(side, args.optional_text("side"));
  return json_or_error(store::set_case_side(store, *case_id, *side));
}

// Both names go to the store as sent; no check on their form or on from and to being equal is made
// here.
SaveReply rename_case_file_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(from, args.text("from"));
  TVN_TRY_ARG(to, args.text("to"));
  return null_or_error(store::rename_case_file(store, *case_id, *from, *to));
}

}  // namespace storage::commands
