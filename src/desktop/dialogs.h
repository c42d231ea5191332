// Native dialogs of the host: the folder window for now. Command bodies call them from a worker
// thread and wait; the dialog itself runs on the main thread, and the caller holds no lock while
// the user decides.
#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace desktop {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen folder, none when the user cancels, or the window's own error text.
  virtual tl::expected<std::optional<std::string>, std::string> choose_folder(
      const std::string& title, const std::optional<std::string>& start_in) = 0;
};

class App;

// The GTK dialogs, parented to the application's main window. Safe to call from any thread except
// the main thread (it waits for the main thread to run the dialog).
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(App& app) : app_(app) {}
  tl::expected<std::optional<std::string>, std::string> choose_folder(
      const std::string& title, const std::optional<std::string>& start_in) override;

 private:
  App& app_;
};

}  // namespace desktop
