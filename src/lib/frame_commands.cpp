// Registration of the page frame's shell commands. Each body finds what it needs in the shared
// state; before setup has registered it, the command says storage is not ready.

#include "desktop/dialogs.h"
#include "firm/firm_profiles.h"
#include "lib/commands.h"
#include "pages/pages.h"
#include "platform/desktop_handlers.h"
#include "platform/paths.h"
#include "storage/commands/shell_commands.h"

namespace lib {
namespace {

namespace cmd = storage::commands;
using storage::store::CaseStore;

constexpr const char* kNotReady = "Tessivane's case storage is not ready yet.";

// Takes the result by value so that the error or the JSON can be moved out, whichever it holds.
BodyResult reply(cmd::JsonReply result) {
  if (!result) return tl::make_unexpected(std::move(result.error()));
  return BodyOutput{std::move(*result)};
}

// Returns the bare unexpected value, which converts to `BodyResult` at each `return`, so a body
// can leave with one short statement.
tl::unexpected<std::string> not_ready() { return tl::make_unexpected(std::string(kNotReady)); }

// Needs nothing from the shared state, so unlike the other bodies here it has no not-ready answer
// and can log before setup has finished.
BodyResult log_body(CommandContext& context) {
  auto args = cmd::Args::parse(context.request);
  if (!args) return tl::make_unexpected(args.error());
  return reply(cmd::log_command(*args));
}

BodyResult reveal_body(CommandContext& context) {
  auto store = context.state.try_get<CaseStore>();
  auto handlers = context.state.try_get<platform::DesktopHandlers>();
  // Checked before the arguments are parsed: until setup has registered both objects, even a
  // malformed request is answered with the not-ready message.
  if (!store || !handlers) return not_ready();
  auto args = cmd::Args::parse(context.request);
  if (!args) return tl::make_unexpected(args.error());
  return reply(cmd::reveal_command(*store, *handlers, *args));
}

BodyResult open_page_body(CommandContext& context) {
  auto handlers = context.state.try_get<platform::DesktopHandlers>();
  if (!handlers) return not_ready();
  auto args = cmd::Args::parse(context.request);
  if (!args) return tl::make_unexpected(args.error());
  auto page = args->text("page");
  if (!page) return tl::make_unexpected(page.error());
  auto opened = pages::open_page(*handlers, *page);
  if (!opened) return tl::make_unexpected(std::move(opened.error()));
  // Success carries no data, so the page receives JSON null.
  return BodyOutput{nlohmann::ordered_json(nullptr)};
}

BodyResult recovery_copy_body(CommandContext& context) {
  auto store = context.state.try_get<CaseStore>();
  if (!store) return not_ready();
  // The whole request is handed on instead of parsed `Args`, so the command reads what it needs
  // from it directly.
  return reply(cmd::write_recovery_copy_command(*store, context.request));
}

BodyResult save_download_body(CommandContext& context) {
  auto store = context.state.try_get<CaseStore>();
  auto dialogs = context.state.try_get<desktop::Dialogs>();
  if (!store || !dialogs) return not_ready();
  // The downloads folder is worked out from the store's own home folder, so both rest on the same
  // one.
  const auto downloads = platform::paths::downloads_dir(store->home_dir());
  return reply(cmd::save_download_command(*store, *dialogs, downloads, context.request));
}

BodyResult firm_profile_body(CommandContext& context) {
  auto profiles = context.state.try_get<firm::FirmProfiles>();
  if (!profiles) return not_ready();
  return BodyOutput{firm::to_json(profiles->load())};
}

BodyResult set_firm_profile_body(CommandContext& context) {
  auto profiles = context.state.try_get<firm::FirmProfiles>();
  if (!profiles) return not_ready();
  auto args = cmd::Args::parse(context.request);
  if (!args) return tl::make_unexpected(args.error());
  auto value = args->value("profile");
  if (!value) return tl::make_unexpected(value.error());
  auto profile = firm::profile_from_json(*value);
  // The parser's own error is dropped; the page gets an argument error that names the `profile`
  // field.
  if (!profile) return tl::make_unexpected(args->invalid("profile", "not a firm profile"));
  auto saved = profiles->save(std::move(*profile));
  if (!saved) return tl::make_unexpected(std::move(saved.error()));
  // Replies with the profile that `save` returned, not the one the page sent, so the page should
  // carry on with this value.
  return BodyOutput{firm::to_json(*saved)};
}

}  // namespace

void add_frame_commands(std::vector<Command>& out) {
  out.push_back({"tvn_log", Runs::Task, log_body});
  // Marked as taking the store's lock, so it shares the limited lane and cannot use up the threads
  // that commands such as `tvn_log` need.
  out.push_back({"tvn_reveal", Runs::Task, reveal_body, false, /*takes_store_lock=*/true});
  out.push_back({"tvn_open_page", Runs::Blocking, open_page_body});
  out.push_back({"tvn_write_recovery_copy", Runs::Task, recovery_copy_body, false,
                 /*takes_store_lock=*/true});
  out.push_back({"tvn_save_download", Runs::Dialog, save_download_body});
  // Both firm profile commands work on the profile file, so they run on the blocking pool and hold
  // no command worker meanwhile.
  out.push_back({"tvn_firm_profile", Runs::Blocking, firm_profile_body});
  out.push_back({"tvn_set_firm_profile", Runs::Blocking, set_firm_profile_body});
}

}  // namespace lib
