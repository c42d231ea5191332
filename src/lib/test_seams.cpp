/*
 * Chooses the dialogs, upload probe and updater settings a run works with. Each make_ function
 * starts from the ordinary choice and departs from it only when seam() yields an environment
 * value, which needs both a TVN_AUTOMATION build and an app started in automation mode.
 */
#include "lib/test_seams.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace lib {
namespace {

[[maybe_unused]] const char* seam(const desktop::App& app, const char* name) {
#ifdef TVN_AUTOMATION
  if (!app.automation()) return nullptr;
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset, so callers need only a null check.
  return value && *value ? value : nullptr;
#else
  (void)app;
  (void)name;
  return nullptr;
#endif
}

}  // namespace

std::shared_ptr<desktop::Dialogs> make_dialogs(desktop::App& app) {
#ifdef TVN_AUTOMATION
  if (const char* answers = seam(app, "TVN_TEST_DIALOG_ANSWERS")) {
    return std::make_shared<desktop::ScriptedDialogs>(answers);
  }
#endif
  return std::make_shared<desktop::GtkDialogs>(app);
}

storage::sync_status::UploadProbe pending_suffix_probe(std::string suffix) {
  // The probe owns its copy of the suffix, so it can outlive the caller's string.
  return [suffix = std::move(suffix)](const std::filesystem::path& path) -> std::optional<bool> {
    if (path.filename().string().ends_with(suffix)) return false;
    return storage::sync_status::uploaded(path);
  };
}

storage::sync_status::UploadProbe make_upload_probe(const desktop::App& app) {
  if (const char* suffix = seam(app, "TVN_TEST_UPLOAD_PENDING_SUFFIX")) {
    return pending_suffix_probe(suffix);
  }
  return storage::sync_status::uploaded;
}

updates::UpdaterConfig make_update_config(const desktop::App& app, const ShellContext& context,
                                          std::filesystem::path target) {
  updates::UpdaterConfig config;
  config.endpoints = context.config.updater.endpoints;
  config.pubkey = context.config.updater.pubkey;
  config.require_signed_version = context.config.updater.require_signed_version;
  config.current_version = context.config.version;
  config.target = std::move(target);
  // The key is read only once a feed is given: a key alone changes nothing, and a feed alone keeps
  // the build's key.
  if (const char* feed = seam(app, "TVN_TEST_UPDATE_FEED")) {
    config.endpoints = {feed};
    if (const char* key = seam(app, "TVN_TEST_UPDATE_PUBKEY")) config.pubkey = key;
    config.allow_loopback_http = std::string_view(feed).starts_with("http://127.0.0.1");
  }
  return config;
}

}  // namespace lib
