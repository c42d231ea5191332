/*
 * Case store command bodies. Arguments are read by their camel-case keys through Args, whose
 * failures name the command and the key; everything else is the store's own sentence. Folders
 * from the page are accepted only when the user chose them in this run's folder window.
 */
#include "storage/commands/store_commands.h"

#include <glib.h>

#include <cctype>

namespace storage::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// True for exactly 64 hex digits in either letter case. The cast matters because isxdigit is
// undefined for negative values, which a plain char may hold for bytes above 0x7F.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

JsonReply app_state_command(store::CaseStore& store, const Args&) { return store.app_state(); }

JsonReply set_active_case_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  return null_or_error(store.set_active(*case_id));
}

// Reads and checks all arguments before the store is asked to create anything, so a bad one leaves
// no half-made case. The first failing argument in reading order is the one reported.
JsonReply create_case_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(name, args.text("name"));
  TVN_TRY_ARG(mode_text, args.text("storageMode"));
  const auto mode = config::parse_storage_mode(*mode_text);
  // An unknown mode is refused and not replaced by a default: "move" gives "unknown variant
  // `move`, expected `copy` or `linked`".
  if (!mode) {
    return tl::unexpected(args.invalid(
        "storageMode", "unknown variant `" + *mode_text + "`, expected `copy` or `linked`"));
  }
  TVN_TRY_ARG(parent_dir, args.optional_text("parentDir"));
  TVN_TRY_ARG(project_id, args.text("projectId"));
  TVN_TRY_ARG(project_json, args.text("projectJson"));
  TVN_TRY_ARG(remember_mode, args.optional_boolean("rememberMode"));
  std::optional<fs::path> parent;
  // Only a parent folder sent by the page needs the chosen-folder check. Without one, parent stays
  // empty and is handed to the store that way.
  if (*parent_dir) {
    parent = fs::path(**parent_dir);
    if (auto chosen = store.require_chosen_folder(*parent); !chosen) {
      return tl::unexpected(chosen.error());
    }
  }
  // A rememberMode that is absent or null counts as true; only an explicit false turns it off.
  auto info = store.create_case(*name, *mode, parent, *project_id, *project_json,
                                remember_mode->value_or(true));
  if (!info) return tl::unexpected(info.error());
  return store::to_json(*info);
}

// Both flags default to false when left out, so a plain call neither takes over nor opens
// read-only.
JsonReply open_case_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(take_over, args.optional_boolean("takeOver"));
  TVN_TRY_ARG(read_only, args.optional_boolean("readOnly"));
  // Read-only wins when both flags are true: this returns first and takeOver is ignored.
  if (read_only->value_or(false)) return store.open_case_read_only(*case_id);
  return store.open_case(*case_id, take_over->value_or(false));
}

// Passes the body to the store as a reader, so a large file is not gathered in memory here. All
// headers are checked before the reader is made, and so before the store is called.
JsonReply write_case_file_command(store::CaseStore& store, const desktop::CommandRequest& request) {
  TVN_TRY_ARG(case_id, header(request, "x-case-id"));
  TVN_TRY_ARG(path, header(request, "x-path"));
  // The header is required, but only the exact text "1" means replace; "0", "true" and empty text
  // all mean do not replace.
  TVN_TRY_ARG(replace, header(request, "x-replace"));
  std::string expected_sha256;
  // An absent header and an empty one end the same way, with expected_sha256 empty.
  if (request.header("x-sha256")) {
    TVN_TRY_ARG(sha256, header(request, "x-sha256"));
    // Empty text skips the check; anything else that is not a digest cannot be compared.
    if (!sha256->empty() && !is_sha256_hex(*sha256)) {
      return tl::unexpected(std::string("Bad header."));
    }
    expected_sha256 = std::move(*sha256);
  }
  // The reader may refer to the request's own body, so it must be used up while the request is
  // alive. That holds here because the store is called before this function returns.
  TVN_TRY_ARG(bytes, body_reader(request));
  auto row = store.write_case_file(*case_id, *path, *replace == "1", *bytes, expected_sha256);
  if (!row) return tl::unexpected(row.error());
  return case_db::to_json(*row);
}

// The digest is optional here, unlike in read_linked_command, where a missing sha256 fails before
// the store is called.
BytesReply read_case_file_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(path, args.text("path"));
  TVN_TRY_ARG(sha256, args.optional_text("sha256"));
  return store.read_case_file(*case_id, *path, *sha256);
}

BytesReply read_linked_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(path, args.text("path"));
  TVN_TRY_ARG(sha256, args.text("sha256"));
  return store.read_linked(*case_id, *path, *sha256);
}

// Takes a bare path with no case id and makes no check of its own here; whether the path may be
// read is left to read_picked.
BytesReply read_picked_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(path, args.text("path"));
  return store.read_picked(*path);
}

JsonReply close_case_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  return null_or_error(store.close_case(*case_id));
}

// The store's answer already has the reply's type, so it is returned as it is, failure included.
JsonReply release_status_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  return store.release_status(*case_id);
}

JsonReply set_active_project_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(project_id, args.text("projectId"));
  return null_or_error(store.set_active_project(*case_id, *project_id));
}

// Only the shape is checked here: an empty order or one with repeated ids goes on to the store.
JsonReply set_project_positions_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(case_id, args.text("caseId"));
  TVN_TRY_ARG(order, args.text_list("order"));
  return null_or_error(store.set_project_positions(*case_id, *order));
}

// Runs after the window has closed. An empty choice replies null and records nothing, and the text
// check comes before add_chosen_folder so that an early return leaves the store's chosen folders
// as they were.
JsonReply chosen_folder_reply(store::CaseStore& store, const std::optional<fs::path>& chosen) {
  if (!chosen) return Json(nullptr);
  // The settings and every reply hold UTF-8 text only; such a folder could be used for nothing.
  const std::string& text = chosen->native();
  if (text.find('\0') != std::string::npos ||
      !g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return tl::unexpected(std::string(kFolderNotText));
  }
  store.add_chosen_folder(*chosen);
  return Json(text);
}

// Converts the whole project list and the recovery path before the store is called, so one bad
// entry means that none of the migration is recorded by this call.
JsonReply finish_migration_command(store::CaseStore& store, const Args& args) {
  TVN_TRY_ARG(recovery_path, args.optional_text("recoveryPath"));
  TVN_TRY_ARG(projects_value, args.value("projects"));
  std::vector<config::MigratedProject> projects;
  // Needed because the library also iterates objects, by their values: {"a": {...}} would
  // otherwise be read as a list of one project.
  if (!projects_value->is_array())
    return tl::unexpected(args.invalid("projects", "expected a list"));
  // The library reports a failed conversion by throwing. It is caught here so that it becomes an
  // ordinary failure sentence naming "projects", like those of the other arguments.
  try {
    for (const auto& item : *projects_value)
      projects.push_back(item.get<config::MigratedProject>());
  } catch (const std::exception& error) {
    return tl::unexpected(args.invalid("projects", error.what()));
  }
  std::optional<fs::path> recovery;
  // An absent or null recoveryPath leaves recovery empty, which is a valid call and not a failure.
  if (*recovery_path) {
    // The settings reader refuses such a path, so storing it would set all the settings aside.
    if ((*recovery_path)->find('\0') != std::string::npos) {
      return tl::unexpected(args.invalid("recoveryPath", "the path contains a NUL character"));
    }
    recovery = fs::path(**recovery_path);
  }
  return null_or_error(store.finish_migration(recovery, std::move(projects)));
}

// Takes Args only to share the signature of the other commands; whatever the page sends in it is
// ignored.
JsonReply acknowledge_migration_command(store::CaseStore& store, const Args&) {
  return null_or_error(store.acknowledge_migration());
}

JsonReply acknowledge_settings_reset_command(store::CaseStore& store, const Args&) {
  return null_or_error(store.acknowledge_settings_reset());
}

}  // namespace storage::commands
