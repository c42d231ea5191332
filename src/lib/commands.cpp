// Registration of the command bodies: each command's body lives in its owning module; this file
// only says where each one runs.

#include "lib/commands.h"

#include "desktop/dialogs.h"
#include "lib/quit.h"
#include "lib/setup.h"
#include "storage/commands/dialog_commands.h"
#include "storage/commands/readers.h"
#include "storage/commands/store_commands.h"
#include "storage/store/case_store.h"

namespace lib {
namespace {

using storage::commands::Args;
using storage::store::CaseStore;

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

}  // namespace

std::vector<Command> all_commands() {
  namespace cmd = storage::commands;
  std::vector<Command> out;
  out.push_back({"tvn_app_state", Runs::Task, with_store([](CaseStore& s, const Args& a) {
                   return json_result(cmd::app_state_command(s, a));
                 })});
  out.push_back({"tvn_set_active_case", Runs::Task, with_store([](CaseStore& s, const Args& a) {
                   return json_result(cmd::set_active_case_command(s, a));
                 })});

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
