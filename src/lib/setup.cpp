// The setup step runs once on the main thread when the event loop is ready; any failing step ends
// start-up with its error. The case store is registered before the window exists, so every
// command the page sends finds it.

#include "lib/setup.h"

#include <memory>

#include "desktop/dialogs.h"
#include "firm/firm_profiles.h"
#include "install/at_launch.h"
#include "lib/quit.h"
#include "lib/test_seams.h"
#include "platform/computer_name.h"
#include "platform/desktop_handlers.h"
#include "platform/paths.h"
#include "storage/store/case_store.h"
#include "storage/sync_status/sync_status.h"
#include "updates/updates.h"

namespace lib {
namespace {

// The quit logic's view of the running application.
class AppQuitHost final : public QuitHost {
 public:
  // Keeps a plain reference, so the application must outlive this host. The detached quit-limit
  // thread may still hold the host late on; `run()` ends the process without destroying the
  // application.
  explicit AppQuitHost(desktop::App& app) : app_(app) {}
  std::optional<bool> uploads_pending() override {
    auto store = app_.state().try_get<storage::store::CaseStore>();
    // With no store registered, `hold_quit` gets no value and returns false, so a quit during
    // early start-up is not held.
    if (!store) return std::nullopt;
    return store->any_upload_pending();
  }
  bool send_release_wait(bool uploading) override {
    // A false result makes `hold_quit` clear its held flag and let the quit go on, since the page
    // was never asked.
    return app_.emit(kReleaseWaitEvent, uploading ? "true" : "false");
  }
  void request_exit(int code) override { app_.request_exit(code); }

 private:
  desktop::App& app_;
};

}  // namespace

std::shared_ptr<QuitHost> quit_host(desktop::App& app) {
  if (auto host = app.state().try_get<QuitHost>()) return host;
  auto host = std::make_shared<AppQuitHost>(app);
  // Registered under the base type, because the lookup above asks for `QuitHost`; under
  // `AppQuitHost` it would not be found and each call would make another.
  app.state().manage<QuitHost>(host);
  return host;
}

tl::expected<void, std::string> use_tessivane_quit(desktop::Menu& menu) {
  for (auto& top : menu.items) {
    auto* sub = std::get_if<desktop::Submenu>(&top);
    if (!sub) continue;
    for (auto& item : sub->items) {
      const auto* predefined = std::get_if<desktop::PredefinedItem>(&item);
      if (!predefined || !predefined->text.starts_with("Quit")) continue;
      // The new item is built in full, with a copy of the text, before it overwrites the old one
      // in place. `predefined` points into the old item, so it must not be used after this line.
      item = desktop::CustomItem{kQuitItemId, predefined->text, true, "CmdOrCtrl+Q"};
      return {};
    }
  }
  return {};
}

bool allow_download(const desktop::DownloadEvent& event) {
  // Only the start of a download is judged by its address; the finished event passes whatever its
  // address is.
  if (event.kind == desktop::DownloadEvent::Kind::Finished) return true;
  const auto colon = event.url.find(':');
  if (colon == std::string::npos) return false;
  // Schemes ignore case: "Data:text/plain" has its colon at 4, giving "Data", then "data", which
  // is allowed. "https" is refused, as is an address with no colon.
  std::string scheme = event.url.substr(0, colon);
  // The cast to `unsigned char` matters: `std::tolower` is undefined for negative values, which a
  // plain `char` can hold.
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "blob" || scheme == "data";
}

tl::expected<void, std::string> setup_app(desktop::App& app, const ShellContext& context) {
  auto menu = desktop::default_menu(context.config.product_name);
  // The Quit item is exchanged before the menu is installed, so its id is the one
  // `handle_menu_event` receives.
  if (auto done = use_tessivane_quit(menu); !done) return done;
  app.set_menu(menu);

  auto data_dir = platform::paths::app_data_dir(context.config.identifier);
  if (!data_dir) return tl::make_unexpected(data_dir.error());
  const auto settings_path = *data_dir / "tessivane.json";
  auto home = platform::paths::home_dir();
  if (!home) return tl::make_unexpected(home.error());
  const std::string name = platform::computer_name();

  app.state().manage<desktop::Dialogs>(make_dialogs(app));
  app.state().manage<platform::DesktopHandlers>(
      std::make_shared<platform::SystemDesktopHandlers>());
  app.state().manage(std::make_shared<firm::FirmProfiles>(*data_dir / "firm-profile.json"));

  auto store =
      storage::store::CaseStore::create(settings_path, *home, name, make_upload_probe(app));
  if (!store) return tl::make_unexpected(store.error());
  app.state().manage<storage::store::CaseStore>(*store);
  // Called for its effect: the host is made and registered here, before the window exists, so
  // later calls only look it up.
  quit_host(app);
  app.state().manage(std::make_shared<updates::UpdaterConfig>(
      make_update_config(app, context, updates::running_program())));
  app.state().manage(std::make_shared<updates::PendingUpdate>());

  // `front()` on an empty list is undefined, so this check has to come before the window is
  // created.
  if (context.config.windows.empty()) {
    return tl::make_unexpected(std::string("the configuration declares no main window"));
  }
  if (auto made = app.create_window(context.config.windows.front(), allow_download); !made) {
    return made;
  }
  install::at_launch(app);
  return {};
}

void handle_window_event(desktop::App& app, desktop::WindowEvent& event) {
  switch (event.kind) {
    case desktop::WindowEvent::Kind::FilesDropped:
      // Files dropped before the store is registered are ignored.
      if (auto store = app.state().try_get<storage::store::CaseStore>()) {
        store->add_picked(
            std::vector<std::filesystem::path>(event.paths.begin(), event.paths.end()));
      }
      return;
    case desktop::WindowEvent::Kind::CloseRequested:
      // `hold_quit` returns false while a quit is already held or allowed, so a second close
      // request during a hold is not prevented.
      if (hold_quit(quit_host(app))) event.prevent = true;
      return;
    case desktop::WindowEvent::Kind::Other:
      return;
  }
}

void handle_menu_event(desktop::App& app, const desktop::MenuEvent& event) {
  if (event.id != kQuitItemId) return;
  if (hold_quit(quit_host(app))) return;  // the page is asked and decides
  // Set before the exit is requested: `hold_quit` then returns false for an exit request that
  // follows, and a running limit thread lapses.
  QUIT_ALLOWED.exchange(true);
  app.request_exit(0);
}

void handle_run_event(desktop::App& app, desktop::RunEvent& event) {
  switch (event.kind) {
    case desktop::RunEvent::Kind::ExitRequested:
      if (hold_quit(quit_host(app))) event.prevent = true;
      return;
    case desktop::RunEvent::Kind::Exit:
      // The store is closed here because `run()` finishes with `std::_Exit` or `execv`, neither of
      // which runs destructors.
      if (auto store = app.state().try_get<storage::store::CaseStore>()) store->close_all();
      return;
  }
}

}  // namespace lib
