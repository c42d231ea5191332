// Start-up of the shell: the menu with the custom Quit item, the setup step that prepares the
// settings and the case store and opens the main window, and the window, menu and run events.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "desktop/app.h"
#include "desktop/menu.h"
#include "lib/shell_context.h"

namespace lib {

inline constexpr const char* kQuitItemId = "tvn-quit";

// Replaces the first predefined item whose text begins with "Quit" by the custom item `tvn-quit`
// with the same text and Command-Q; a menu without one is left unchanged.
tl::expected<void, std::string> use_tessivane_quit(desktop::Menu& menu);

// The main window's download policy: only blob: and data: addresses may download.
bool allow_download(const desktop::DownloadEvent& event);

class QuitHost;
// The quit logic's adapter for this application, made once and kept in shared state.
std::shared_ptr<QuitHost> quit_host(desktop::App& app);

tl::expected<void, std::string> setup_app(desktop::App& app, const ShellContext& context);
void handle_window_event(desktop::App& app, desktop::WindowEvent& event);
void handle_menu_event(desktop::App& app, const desktop::MenuEvent& event);
void handle_run_event(desktop::App& app, desktop::RunEvent& event);

}  // namespace lib
