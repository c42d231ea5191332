// The GTK windows run on the main thread; the calling worker waits on a promise that the window's
// response fulfils, so no nested main loop is ever run.

#include "desktop/dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "desktop/app.h"
#include "desktop/gobject.h"
#include "desktop/main_thread.h"

namespace desktop {
namespace {

// Shows file choosers and message boxes for a worker thread and hands back what the user picked. A
// request is turned into a heap-allocated job holding a promise, the dialog is built in a closure
// posted to the main thread, and the worker blocks on the matching future. The response handler
// takes ownership of the job, fulfils the promise and disposes of the dialog. Calling these from
// the main thread would hang, because the blocked thread could not deliver the response being
// waited for.
struct ChooserRequest {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title;
  std::string accept;
  std::optional<std::string> start_in;
  std::optional<std::string> file_name;  // the save window's suggested name
  bool multiple = false;
};

struct ChooserJob {
  std::promise<ChosenPaths> answer;
};

constexpr const char* kNotLocal = "The chosen item is not on this computer.";

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
  // Starts as a successful empty list, so cancelling or closing the dialog is reported as nothing
  // chosen, not as an error.
  ChosenPaths result = std::vector<std::string>{};
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // The returned list owns a reference to each file, so adopting it here releases it on every
      // pass; g_slist_free below frees only the list cells.
      auto file = GRef<GFile>::adopt(static_cast<GFile*>(f->data));
      std::unique_ptr<char, GFreeDeleter> path(g_file_get_path(file.get()));
      if (!path) {
        // One item without a local path turns the whole answer into an error. The loop still
        // continues so that the remaining files are released.
        result = tl::make_unexpected(std::string(kNotLocal));
        continue;
      }
      if (result) result->emplace_back(path.get());
    }
    g_slist_free(files);
  }
  job->answer.set_value(std::move(result));
  // A native dialog is not a widget, so the reference from its creation is dropped here instead of
  // destroying a widget.
  g_object_unref(dialog);
}

ChosenPaths run_chooser(App& app, ChooserRequest request) {
  auto job = std::make_unique<ChooserJob>();
  auto done = job->answer.get_future();
  GtkWindow* parent = app.main_window();
  // Ownership of the job travels as a raw pointer through the closure and the signal data until
  // the response handler wraps it again.
  post_to_main([job = job.release(), request = std::move(request), parent]() mutable {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), parent, request.action, request.accept.c_str(), "Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (request.start_in) {
      auto folder = GRef<GFile>::adopt(g_file_new_for_path(request.start_in->c_str()));
      gtk_file_chooser_set_current_folder_file(chooser, folder.get(), nullptr);
    }
    if (request.file_name) {
      gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    }
    gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return done.get();
}

// Reduces a list to a single choice: an error passes through, an empty list becomes no value, and
// {"/a", "/b"} gives "/a".
ChosenPath first_of(ChosenPaths paths) {
  if (!paths) return tl::make_unexpected(std::move(paths.error()));
  if (paths->empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(paths->front()));
}

struct MessageJob {
  std::promise<ChosenPath> answer;
  std::vector<std::string> buttons;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
  std::optional<std::string> pressed;
  // Response ids are button indexes: with {"Keep", "Discard"}, response 1 gives "Discard". GTK's
  // own ids are negative, as when the window is closed, and leave the answer empty.
  if (response >= 0 && static_cast<std::size_t>(response) < job->buttons.size()) {
    pressed = job->buttons[static_cast<std::size_t>(response)];
  }
  job->answer.set_value(std::move(pressed));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

// The base versions show nothing and answer at once, just as a dismissed dialog would.
ChosenPath Dialogs::save_file(const std::string&, const std::string&,
                              const std::optional<std::string>&) {
  return std::optional<std::string>{};
}
ChosenPaths Dialogs::open_files(const std::string&, bool) { return std::vector<std::string>{}; }
ChosenPath Dialogs::message(const std::string&, const std::string&,
                            const std::vector<std::string>&) {
  return std::optional<std::string>{};
}

ChosenPath GtkDialogs::choose_folder(const std::string& title,
                                     const std::optional<std::string>& start_in) {
  // With no file name, the suggested name and overwrite confirmation are skipped.
  return first_of(run_chooser(
      app_, {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "Choose", start_in, std::nullopt}));
}

ChosenPath GtkDialogs::save_file(const std::string& title, const std::string& file_name,
                                 const std::optional<std::string>& start_in) {
  return first_of(
      run_chooser(app_, {GTK_FILE_CHOOSER_ACTION_SAVE, title, "Save", start_in, file_name}));
}

ChosenPaths GtkDialogs::open_files(const std::string& title, bool multiple) {
  return run_chooser(
      app_, {GTK_FILE_CHOOSER_ACTION_OPEN, title, "Open", std::nullopt, std::nullopt, multiple});
}

ChosenPath GtkDialogs::message(const std::string& title, const std::string& text,
                               const std::vector<std::string>& buttons) {
  auto job = std::make_unique<MessageJob>();
  job->buttons = buttons;
  auto done = job->answer.get_future();
  GtkWindow* parent = app_.main_window();
  post_to_main([job = job.release(), title, text, parent]() mutable {
    // Passing the title through "%s" keeps a percent sign in it from being read as a format
    // directive; the same holds for the text below.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    for (std::size_t i = 0; i < job->buttons.size(); ++i) {
      // The index becomes the response id, which the handler uses to look the label up again.
      gtk_dialog_add_button(GTK_DIALOG(dialog), job->buttons[i].c_str(), static_cast<gint>(i));
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), job);
    gtk_widget_show_all(dialog);
  });
  return done.get();
}

}  // namespace desktop
