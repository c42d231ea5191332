// The desktop host: a thin layer over GTK 3 and WebKitGTK that gives the shell what it builds on —
// shared state, a command router, one window with the system web view serving the embedded pages,
// a menu bar, events to the page, window/menu/run events, and exit. Knows nothing of cases.
//
// Threads: every GTK and WebKit call happens on the main thread. Methods marked "any thread" post
// their work there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "desktop/invocation.h"
#include "desktop/menu.h"
#include "desktop/state.h"

typedef struct _GtkWindow GtkWindow;

namespace desktop {

// The application-local origin of the pages and the origin of the command channel.
inline constexpr const char* kAppScheme = "tessivane";
inline constexpr const char* kAppOrigin = "tessivane://localhost";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kIpcOrigin = "ipc://localhost";
// The web view's drag-and-drop events, sent to the page as {type, paths}: "enter" with the paths
// a drag over the window carries, "leave", and "drop" with the paths dropped (already admitted).
inline constexpr const char* kDragDropEvent = "tessivane://drag-drop";

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = false;
};

struct WindowEvent {
  enum class Kind { FilesDropped, CloseRequested, Other } kind = Kind::Other;
  std::vector<std::string> paths;  // FilesDropped
  bool prevent = false;            // CloseRequested: set to keep the window open
};

struct MenuEvent {
  std::string id;
};

struct RunEvent {
  enum class Kind { ExitRequested, Exit } kind = Kind::ExitRequested;
  int code = 0;
  bool prevent = false;  // ExitRequested: set to keep running
};

struct DownloadEvent {
  enum class Kind { Requested, Finished } kind = Kind::Requested;
  std::string url;
  std::optional<std::string> path;  // Finished: where it was saved
  bool success = false;             // Finished
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

class App;

// The handler of the application-local origin: takes the request's address path (with query) and
// answers it. Runs on the main thread.
using AssetHandler = std::function<HttpResponse(const std::string& path)>;
using DownloadHandler = std::function<bool(const DownloadEvent&)>;

struct Handlers {
  CommandRouter commands;
  AssetHandler assets;
  std::function<void(App&, WindowEvent&)> window_event;
  std::function<void(App&, const MenuEvent&)> menu_event;
  std::function<tl::expected<void, std::string>(App&)> setup;
  std::function<void(App&, RunEvent&)> run_event;
};

struct HostOptions {
  bool automation = false;  // allow a WebDriver session to drive the main web view
};

class App {
 public:
  App(Handlers handlers, std::shared_ptr<StateRegistry> state, HostOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop until exit; calls setup once when the loop is ready. Returns the exit code.
  // A failing setup ends the loop with "Failed to setup app: " and the error on standard error.
  int run();

  StateRegistry& state() { return *state_; }
  // True when the program was started with --automation (and built with it).
  bool automation() const;

  // Main thread only.
  void set_menu(const Menu& menu);
  tl::expected<void, std::string> create_window(const WindowConfig& config,
                                                DownloadHandler downloads);
  // Sends an event to every listener in the page. False when there is no page to send it to.
  bool emit(const std::string& event, const std::string& json_payload);

  // Brings the main window to the front (a second start hands over to this one).
  void present();

  // The main window, or null before it exists (for dialogs parented to it).
  GtkWindow* main_window() const;

  // Any thread: raises an exit request with that code (the run-event handler may prevent it).
  void request_exit(int code);
  // Marks the process to be started again after it exits.
  void restart_on_exit();
  bool restart_requested() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<StateRegistry> state_;
};

}  // namespace desktop
