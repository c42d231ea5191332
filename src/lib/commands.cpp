// Registration of the command bodies: each command's body lives in its owning module; this file
// only says where each one runs.

#include "lib/commands.h"

#include <set>
#include <string_view>

#include "desktop/dialogs.h"
#include "heic/heic.h"
#include "lib/quit.h"
#include "lib/setup.h"
#include "storage/commands/backup_commands.h"
#include "storage/commands/dialog_commands.h"
#include "storage/commands/page_map_commands.h"
#include "storage/commands/readers.h"
#include "storage/commands/save_commands.h"
#include "storage/commands/store_commands.h"
#include "storage/search/search_command.h"
#include "storage/store/case_store.h"

namespace lib {
namespace {

using storage::commands::Args;
using storage::store::CaseStore;

constexpr const char* kNotReady = "Tessivane's case storage is not ready yet.";

BodyResult null_reply() { return BodyOutput{nlohmann::ordered_json(nullptr)}; }

// A body that needs the case store and the command's JSON arguments.
template <typename F>
Body with_store(F work) {
  return [work](CommandContext& context) -> BodyResult {
    auto store = context.state.try_get<CaseStore>();
    if (!store)
      return tl::make_unexpected(std::string("Tessivane's case storage is not ready yet."));
    auto args = Args::parse(context.request);
    if (!args) return tl::make_unexpected(args.error());
    return work(*store, *args);
  };
}

template <typename F>
Body quit_command(F work) {
  return [work](CommandContext& context) -> BodyResult {
    if (context.app) work(*context.app);
    return null_reply();
  };
}

BodyResult json_result(tl::expected<nlohmann::ordered_json, std::string> result) {
  if (!result) return tl::make_unexpected(std::move(result.error()));
  return BodyOutput{std::move(*result)};
}

BodyResult bytes_result(tl::expected<std::string, std::string> result) {
  if (!result) return tl::make_unexpected(std::move(result.error()));
  return BodyOutput{Bytes{std::move(*result)}};
}

BodyResult bytes_result(tl::expected<std::vector<std::uint8_t>, std::string> result) {
  if (!result) return tl::make_unexpected(std::move(result.error()));
  return BodyOutput{Bytes{std::string(result->begin(), result->end())}};
}

// A store command with JSON arguments and a JSON reply.
using JsonBody = tl::expected<nlohmann::ordered_json, std::string> (*)(CaseStore&, const Args&);
Body json_body(JsonBody body) {
  return with_store([body](CaseStore& s, const Args& a) { return json_result(body(s, a)); });
}

// A store command with JSON arguments and a raw reply.
using BytesBody = tl::expected<std::string, std::string> (*)(CaseStore&, const Args&);
Body bytes_body(BytesBody body) {
  return with_store([body](CaseStore& s, const Args& a) { return bytes_result(body(s, a)); });
}

}  // namespace

std::vector<Command> all_commands() {
  namespace cmd = storage::commands;
  std::vector<Command> out;
  const std::pair<const char*, JsonBody> json_commands[] = {
      {"tvn_app_state", cmd::app_state_command},
      {"tvn_create_case", cmd::create_case_command},
      {"tvn_open_case", cmd::open_case_command},
      {"tvn_close_case", cmd::close_case_command},
      {"tvn_release_status", cmd::release_status_command},
      {"tvn_set_active_case", cmd::set_active_case_command},
      {"tvn_set_active_project", cmd::set_active_project_command},
      {"tvn_set_project_positions", cmd::set_project_positions_command},
      {"tvn_finish_migration", cmd::finish_migration_command},
      {"tvn_acknowledge_migration", cmd::acknowledge_migration_command},
      {"tvn_acknowledge_settings_reset", cmd::acknowledge_settings_reset_command},
      {"tvn_commit_case", cmd::commit_case_command},
      {"tvn_production_page_map", cmd::production_page_map_command},
      {"tvn_bates_labels_for_source_pages", cmd::bates_labels_for_source_pages_command},
      {"tvn_list_removed", cmd::list_removed_command},
      {"tvn_delete_removed", cmd::delete_removed_command},
      {"tvn_switch_to_copies", cmd::switch_to_copies_command},
      {"tvn_rename_case", cmd::rename_case_command},
      {"tvn_discard_case", cmd::discard_case_command},
      {"tvn_inspect_case_folder", cmd::inspect_case_folder_command},
      {"tvn_add_case_folder", cmd::add_case_folder_command},
      {"tvn_rename_case_file", cmd::rename_case_file_command},
      {"tvn_backup_case", cmd::backup_case_command},
      {"tvn_case_backups", cmd::case_backups_command},
      {"tvn_inspect_backup", cmd::inspect_backup_command},
      {"tvn_restore_case", cmd::restore_case_command},
      {"tvn_replace_case_from_backup", cmd::replace_case_from_backup_command},
  };
  // The store's commands that take its lock run in its lane; reading a picked file and the dialogs
  // use only its allow-lists.
  constexpr bool kStoreLock = true;
  // Backups and restores hold their thread for their whole length, nearly all of it without the
  // lock, and the page runs one at a time: kept out of the lane, they never fill its slots.
  const std::set<std::string_view> long_operations = {"tvn_backup_case", "tvn_restore_case",
                                                      "tvn_replace_case_from_backup"};
  for (const auto& [name, body] : json_commands) {
    out.push_back({name, Runs::Task, json_body(body), false, !long_operations.contains(name)});
  }
  // The case side is written on the blocking pool, as the firm profile file is.
  out.push_back({"tvn_set_case_side", Runs::Blocking, json_body(cmd::set_case_side_command), false,
                 kStoreLock});
  // Search opens every known case's database in turn, so it stays off the command workers.
  out.push_back({"tvn_search_cases", Runs::Blocking,
                 json_body(storage::search::search_cases_command), false, kStoreLock});
  out.push_back({"tvn_read_case_file", Runs::Task, bytes_body(cmd::read_case_file_command), false,
                 kStoreLock});
  out.push_back(
      {"tvn_read_linked", Runs::Task, bytes_body(cmd::read_linked_command), false, kStoreLock});
  out.push_back({"tvn_read_picked", Runs::Task, bytes_body(cmd::read_picked_command)});
  // A raw-body command reads its headers and bytes itself, not JSON arguments.
  out.push_back({"tvn_write_case_file", Runs::Task,
                 [](CommandContext& context) -> BodyResult {
                   auto store = context.state.try_get<CaseStore>();
                   if (!store) return tl::make_unexpected(std::string(kNotReady));
                   return json_result(cmd::write_case_file_command(*store, context.request));
                 },
                 /*streams_body=*/true, kStoreLock});

  // The conversion waits on its helper program for up to its time limit, on the blocking pool.
  out.push_back({"tvn_convert_heic", Runs::Blocking, [](CommandContext& context) -> BodyResult {
                   static const heic::ConvertOptions options = heic::default_options();
                   return bytes_result(heic::convert_heic_command(context.request, options));
                 }});

  out.push_back({"tvn_choose_folder", Runs::Dialog, [](CommandContext& context) -> BodyResult {
                   auto store = context.state.try_get<CaseStore>();
                   auto dialogs = context.state.try_get<desktop::Dialogs>();
                   if (!store || !dialogs) {
                     return tl::make_unexpected(
                         std::string("Tessivane's case storage is not ready yet."));
                   }
                   auto args = Args::parse(context.request);
                   if (!args) return tl::make_unexpected(args.error());
                   return json_result(cmd::choose_folder_command(*store, *dialogs, *args));
                 }});
  out.push_back({"tvn_pick_files", Runs::Dialog, [](CommandContext& context) -> BodyResult {
                   auto store = context.state.try_get<CaseStore>();
                   auto dialogs = context.state.try_get<desktop::Dialogs>();
                   if (!store || !dialogs) return tl::make_unexpected(std::string(kNotReady));
                   auto args = Args::parse(context.request);
                   if (!args) return tl::make_unexpected(args.error());
                   return json_result(cmd::pick_files_command(*store, *dialogs, *args));
                 }});

  add_frame_commands(out);
  add_update_commands(out);

  out.push_back({"tvn_quit", Runs::Dispatch,
                 quit_command([](desktop::App& app) { quit_now(*quit_host(app)); })});
  out.push_back(
      {"tvn_quit_asking", Runs::Dispatch, quit_command([](desktop::App&) { quit_asking(); })});
  out.push_back({"tvn_quit_answered", Runs::Dispatch,
                 quit_command([](desktop::App& app) { quit_answered(quit_host(app)); })});
  out.push_back(
      {"tvn_quit_cancel", Runs::Dispatch, quit_command([](desktop::App&) { quit_cancel(); })});
  return out;
}

}  // namespace lib
