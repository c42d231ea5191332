// Native dialogs of the host: the folder, open and save windows and the message window. Command
// bodies call them from a worker thread and wait; the dialog itself runs on the main thread, and
// the caller holds no lock while the user decides.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace desktop {

using ChosenPath = tl::expected<std::optional<std::string>, std::string>;
using ChosenPaths = tl::expected<std::vector<std::string>, std::string>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen folder, none when the user cancels, or the window's own error text.
  virtual ChosenPath choose_folder(const std::string& title,
                                   const std::optional<std::string>& start_in) = 0;
  // The windows below count as cancelled in an implementation that does not show them (a test's
  // fake that needs only the folder window).
  // The path the user chose to save `file_name` under, none when cancelled.
  virtual ChosenPath save_file(const std::string& title, const std::string& file_name,
                               const std::optional<std::string>& start_in);
  // The files chosen to open, in the window's order; empty when cancelled.
  virtual ChosenPaths open_files(const std::string& title, bool multiple);
  // The label of the button the user pressed, none when the window was closed without one.
  virtual ChosenPath message(const std::string& title, const std::string& text,
                             const std::vector<std::string>& buttons);
};

class App;

// The GTK dialogs, parented to the application's main window. Safe to call from any thread except
// the main thread (it waits for the main thread to run the dialog).
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(App& app) : app_(app) {}
  ChosenPath choose_folder(const std::string& title,
                           const std::optional<std::string>& start_in) override;
  ChosenPath save_file(const std::string& title, const std::string& file_name,
                       const std::optional<std::string>& start_in) override;
  ChosenPaths open_files(const std::string& title, bool multiple) override;
  ChosenPath message(const std::string& title, const std::string& text,
                     const std::vector<std::string>& buttons) override;

 private:
  App& app_;
};

#ifdef TVN_AUTOMATION
// Answers every window from a JSON file instead of showing it, for end-to-end tests (WebDriver
// cannot reach native windows). The file holds a list; each window shown takes the next entry:
// {"folder": path}, {"save": path}, {"open": [paths]}, {"button": label} or {"cancel": true}.
// With the list used up, a window is cancelled. The file is read again for every window, so a test
// may append answers while the program runs.
class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(std::filesystem::path answers) : answers_(std::move(answers)) {}
  ChosenPath choose_folder(const std::string& title,
                           const std::optional<std::string>& start_in) override;
  ChosenPath save_file(const std::string& title, const std::string& file_name,
                       const std::optional<std::string>& start_in) override;
  ChosenPaths open_files(const std::string& title, bool multiple) override;
  ChosenPath message(const std::string& title, const std::string& text,
                     const std::vector<std::string>& buttons) override;

 private:
  ChosenPath single(const char* kind);

  const std::filesystem::path answers_;
  std::mutex mutex_;
  std::size_t shown_ = 0;
};
#endif

}  // namespace desktop
