#include "desktop/dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "desktop/app.h"
#include "desktop/gobject.h"
#include "desktop/main_thread.h"

namespace desktop {
namespace {

using FolderAnswer = tl::expected<std::optional<std::string>, std::string>;

struct FolderJob {
  std::promise<FolderAnswer> answer;
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FolderJob> job(static_cast<FolderJob*>(data));
  FolderAnswer result = std::optional<std::string>{};
  if (response == GTK_RESPONSE_ACCEPT) {
    auto file = GRef<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    std::unique_ptr<char, GFreeDeleter> path(file ? g_file_get_path(file.get()) : nullptr);
    if (path) {
      result = std::optional<std::string>(path.get());
    } else {
      result = tl::make_unexpected(std::string("The chosen folder is not on this computer."));
    }
  }
  job->answer.set_value(std::move(result));
  g_object_unref(dialog);
}

}  // namespace

FolderAnswer GtkDialogs::choose_folder(const std::string& title,
                                       const std::optional<std::string>& start_in) {
  auto job = std::make_unique<FolderJob>();
  auto done = job->answer.get_future();
  GtkWindow* parent = app_.main_window();
  post_to_main([job = job.release(), title, start_in, parent]() mutable {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose", "Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (start_in) {
      auto folder = GRef<GFile>::adopt(g_file_new_for_path(start_in->c_str()));
      gtk_file_chooser_set_current_folder_file(GTK_FILE_CHOOSER(dialog), folder.get(), nullptr);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return done.get();
}

}  // namespace desktop
