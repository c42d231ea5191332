// Registration of the update commands. The updater is prepared for each command from the settings
// that setup registered (the build's feed and key, or the automation test seam's).

#include "desktop/app.h"
#include "lib/commands.h"
#include "updates/updates.h"

namespace lib {
namespace {

BodyResult reply(updates::Reply result) {
  if (!result) return tl::make_unexpected(std::move(result.error()));
  return BodyOutput{std::move(*result)};
}

// Before setup has registered the settings, the updater cannot be prepared.
updates::MakeUpdater updater_of(CommandContext& context) {
  auto config = context.state.try_get<updates::UpdaterConfig>();
  return [config]() -> tl::expected<updates::Updater, std::string> {
    if (!config) return tl::make_unexpected(std::string("The updater is not ready yet."));
    return updates::Updater::prepare(
        *config, std::make_shared<updates::CurlTransport>(config->allow_loopback_http));
  };
}

std::shared_ptr<updates::PendingUpdate> pending_of(CommandContext& context) {
  auto pending = context.state.try_get<updates::PendingUpdate>();
  return pending ? pending : std::make_shared<updates::PendingUpdate>();
}

}  // namespace

void add_update_commands(std::vector<Command>& out) {
  out.push_back({"tvn_update_check", Runs::Task, [](CommandContext& context) -> BodyResult {
                   return reply(updates::update_check(updater_of(context), *pending_of(context)));
                 }});
  out.push_back({"tvn_update_install", Runs::Task, [](CommandContext& context) -> BodyResult {
                   return reply(updates::update_install(updater_of(context), *pending_of(context)));
                 }});
  // The restart passes through the quit hold like any exit request; the program starts again
  // from its file once it has ended.
  out.push_back({"tvn_restart", Runs::Dispatch, [](CommandContext& context) -> BodyResult {
                   if (context.app) {
                     context.app->restart_on_exit();
                     context.app->request_exit(0);
                   }
                   return BodyOutput{nlohmann::ordered_json(nullptr)};
                 }});
}

}  // namespace lib
