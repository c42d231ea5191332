// The application menu as a plain model: submenus of predefined items (the host gives them their
// behaviour), custom items (reported to the menu-event handler by identifier) and separators. The
// host renders the model as the window's menu bar.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace desktop {

enum class Predefined {
  About,
  Hide,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  CloseWindow
};

struct PredefinedItem {
  Predefined kind;
  std::string text;
};

struct CustomItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::string accelerator;  // e.g. "CmdOrCtrl+Q"
};

struct Separator {};

struct Submenu;
using MenuItem = std::variant<PredefinedItem, CustomItem, Separator, Submenu>;

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct Menu {
  std::vector<MenuItem> items;  // top level: submenus, as a menu bar shows them
};

// The host's default menu for an application of that name.
Menu default_menu(const std::string& app_name);

}  // namespace desktop
