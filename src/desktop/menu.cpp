/*
 * Builds the default menu bar as plain data, from predefined items and separators alone, so no
 * entry here carries an identifier to report.
 */
#include "desktop/menu.h"

namespace desktop {

Menu default_menu(const std::string& app_name) {
  // For the name "Notes" the entries read "About Notes", "Hide Notes" and "Quit Notes".
  Submenu app{app_name,
              {PredefinedItem{Predefined::About, "About " + app_name}, Separator{},
               PredefinedItem{Predefined::Hide, "Hide " + app_name}, Separator{},
               PredefinedItem{Predefined::Quit, "Quit " + app_name}}};
  Submenu edit{
      "Edit",
      {PredefinedItem{Predefined::Undo, "Undo"}, PredefinedItem{Predefined::Redo, "Redo"},
       Separator{}, PredefinedItem{Predefined::Cut, "Cut"},
       PredefinedItem{Predefined::Copy, "Copy"}, PredefinedItem{Predefined::Paste, "Paste"},
       PredefinedItem{Predefined::SelectAll, "Select All"}}};
  Submenu window{"Window",
                 {PredefinedItem{Predefined::Minimize, "Minimize"},
                  PredefinedItem{Predefined::CloseWindow, "Close Window"}}};
  // The order here is the order of the bar's submenus.
  return Menu{{app, edit, window}};
}

}  // namespace desktop
