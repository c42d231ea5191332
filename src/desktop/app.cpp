// The GTK/WebKitGTK host. One main window holds a menu bar and the web view; two custom schemes
// serve it: "tessivane" (the embedded pages) and "ipc" (the command channel).
//
// Commands are admitted only from the main web view's top frame at the application-local origin:
// the request must come from the main view, carry that Origin, and carry the frame token that only
// the top frame's injected bridge knows.

#include "desktop/app.h"

#include <gtk/gtk.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "desktop/gobject.h"
#include "desktop/main_thread.h"
#include "desktop/paced_stream.h"
#include "desktop/page_bridge.h"

#include <nlohmann/json.hpp>

namespace desktop {

// The state behind App. GTK and WebKit callbacks receive its raw address as user data, so it lives
// on the heap at one fixed place and must outlast the main loop.
struct App::Impl {
  App* owner = nullptr;
  Handlers handlers;
  HostOptions options;
  // Made once in the App constructor, given to the page through the bridge script and compared
  // with the x-tvn-frame header of each command.
  std::string frame_token;
  // Kept so that set_menu() may be called before the window exists; create_window() then draws it.
  std::optional<Menu> menu;
  GtkWidget* window = nullptr;        // owned by GTK once shown
  GtkWidget* menubar_slot = nullptr;  // the box that holds the menu bar
  WebKitWebView* view = nullptr;      // owned by the window
  // Borrowed: create_window() drops its own reference once the window holds the group.
  GtkAccelGroup* accel = nullptr;
  DownloadHandler downloads;
  int exit_code = 0;
  // Set once the exit is settled. Later exit requests then do nothing, so the Exit event is sent
  // at most once.
  bool exiting = false;
  bool restart = false;
  // The drag now over the web view, filled by on_drag_data_received and emptied by a drop or by a
  // leave that has settled.
  struct Drag {
    GdkDragContext* context = nullptr;  // compared only, never used
    bool inside = false;
    std::vector<std::string> paths;  // what the hovering drag carries
    unsigned generation = 0;
    unsigned settling = 0;
  } drag;

  void render_menu();
  void finish_exit(int code);
};

namespace {

// Turns 16 bytes into 32 lowercase hex digits, high half first: the byte 0xA7 becomes "a7".
std::string random_token() {
  std::array<unsigned char, 16> raw{};
  RAND_bytes(raw.data(), raw.size());
  std::string out;
  for (auto b : raw) {
    static constexpr char hex[] = "0123456789abcdef";
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Answers with `bytes` as the body (taken over), or with the response's own body when null; a
// `paced` stream over those bytes is read in their place.
void finish_request(WebKitURISchemeRequest* request, const HttpResponse& r, GBytes* bytes = nullptr,
                    GInputStream* paced = nullptr) {
  // g_bytes_new copies the body, so `r` need not outlive this call.
  if (!bytes) bytes = g_bytes_new(r.body.data(), r.body.size());
  // The full length is announced even when a paced stream delivers the bytes in pieces. It is read
  // here because the reference to `bytes` is dropped below.
  const auto size = g_bytes_get_size(bytes);
  auto stream =
      GRef<GInputStream>::adopt(paced ? paced : g_memory_input_stream_new_from_bytes(bytes));
  // The memory stream holds its own reference to the bytes, so this gives up only the one passed
  // in or made above.
  g_bytes_unref(bytes);
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), r.status, nullptr);
  if (!r.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers given here replace the response's own, so the type goes in them too.
  if (!r.content_type.empty()) {
    soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
  }
  for (const auto& [name, value] : r.headers) {
    // Append, unlike replace, keeps several headers of the same name.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The page and the command channel have different schemes, so the web view treats each command as
// cross-origin. These headers must be on the preflight answer and on the real one, failures
// included, or the page cannot read it. A new request header used by the page has to be added to
// the list here, or its preflight is refused.
void add_cors(HttpResponse& r) {
  r.headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
  r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
  r.headers.emplace_back("Access-Control-Allow-Headers",
                         "content-type, x-case-id, x-path, x-replace, x-sha256, x-name, x-folder, "
                         "x-tvn-frame");
  r.headers.emplace_back("Vary", "Origin");
}

// Replies larger than this are paced to what the page has taken in, so they never queue ahead of
// other commands' answers for long.
constexpr gsize kPacedReplyBytes = 4 << 20;

// Calls `done` once the page has run a trivial script: by then it has taken in everything the
// host sent it before.
PagePing page_ping(WebKitWebView* view) {
  // The closure holds a reference to the view, so a ping stays valid even if the window is closed
  // in the meantime.
  return [view = GRef<WebKitWebView>::retain(view)](std::function<void()> done) {
    // The C callback carries only one pointer, so the function is moved to the heap; the callback
    // takes it back and frees it.
    auto* boxed = new std::function<void()>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view.get(), "0", -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          // Finishing the call yields either a value or an error, and each is released. `done`
          // runs in both cases, so whoever waits for the ping is not left hanging when the script
          // fails.
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                           result, &error)) {
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          (*then)();
        },
        boxed);
  };
}

// A command's answer: its bytes go to the web view as they are, without a copy.
void finish_reply(WebKitURISchemeRequest* request, CommandReply reply) {
  HttpResponse r;
  std::string payload;
  switch (reply.kind) {
    case CommandReply::Kind::Json:
      r.content_type = "application/json";
      payload = std::move(reply.text);
      break;
    case CommandReply::Kind::Bytes:
      r.content_type = "application/octet-stream";
      payload = std::move(reply.bytes);
      break;
    case CommandReply::Kind::Failure:
      // The status is what tells the page a failure from a JSON answer, since both carry the same
      // content type.
      r.status = 400;
      r.content_type = "application/json";
      // The message travels as a JSON string; bytes that are not UTF-8 become U+FFFD.
      payload =
          nlohmann::json(reply.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      break;
  }
  add_cors(r);
  // The string is moved to its final place on the heap before its data pointer is taken: a short
  // string keeps its characters inside the object, so a later move would leave the pointer
  // dangling.
  auto owned = std::make_unique<std::string>(std::move(payload));
  const auto size = owned->size();
  const char* data = owned->data();
  // The free function is given the string object, not the character pointer, so releasing the last
  // reference to the bytes deletes the whole string.
  GBytes* bytes = g_bytes_new_with_free_func(
      data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      owned.release());
  GInputStream* paced = nullptr;
  // The limit is 4,194,304 bytes, and a reply of exactly that size is still sent in one go.
  // Without a view there is nothing to ping, so the reply goes unpaced.
  if (size > kPacedReplyBytes) {
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
      paced = paced_stream_new(bytes, page_ping(view));
    }
  }
  finish_request(request, r, bytes, paced);
}

// The request body as WebKit hands it over, read on a command's worker thread. The stream (and
// the request data behind it) is let go on the main thread, where WebKit owns it.
class StreamBody final : public BodySource {
 public:
  // Takes over the caller's reference and adds none; the destructor gives it back.
  explicit StreamBody(GInputStream* stream) : stream_(stream) {}
  ~StreamBody() override {
    // Copied to a local because the posted function runs after this object is gone, so it must not
    // capture `this`.
    GInputStream* stream = stream_;
    post_to_main([stream] { g_object_unref(stream); });
  }
  tl::expected<std::size_t, std::string> read(std::uint8_t* into, std::size_t room) override {
    GError* error = nullptr;
    // Blocks until some bytes arrive, which is why it belongs on a worker thread. It may return
    // fewer bytes than `room`; zero means the body has ended, and a negative count is an error.
    const gssize n = g_input_stream_read(stream_, into, room, nullptr, &error);
    if (n < 0) {
      std::string reason = error ? error->message : "the request could not be read";
      if (error) g_error_free(error);
      return tl::make_unexpected("Tessivane could not read what the page sent: " + reason);
    }
    return static_cast<std::size_t>(n);
  }

 private:
  GInputStream* stream_;
};

// ASCII only and independent of the locale. Header names are stored this way, so the lookups below
// can use lowercase names.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Runs on the main thread for each request to the ipc scheme. It answers a preflight at once;
// otherwise it gathers the headers, checks where the command comes from, attaches the unread body
// and hands the command to the handler, which may answer later and from another thread.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Answered before the checks because a preflight only names the custom headers; it does not
  // carry the frame token itself.
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    HttpResponse r;
    r.status = 204;
    add_cors(r);
    finish_request(request, r);
    return;
  }

  CommandRequest command;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // "/tvn_open_case" becomes "tvn_open_case", and a missing path becomes an empty name, which is
  // still answered below.
  command.command = path && path[0] == '/' ? path + 1 : (path ? path : "");
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // The callback runs before this call returns, so passing the address of a local is sound.
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          static_cast<CommandRequest*>(out)->headers.emplace_back(lower(name), value);
        },
        &command);
  }

  // The request is kept alive by the responder until its reply has been sent on the main thread.
  auto keep = GRef<WebKitURISchemeRequest>::retain(request);
  Responder responder([keep](CommandReply reply) {
    // A reply may come from a worker, but WebKit objects may be touched only on the main thread,
    // so the finishing is posted there.
    post_to_main(
        [keep, reply = std::move(reply)]() mutable { finish_reply(keep.get(), std::move(reply)); });
  });

  const bool from_main_view = webkit_uri_scheme_request_get_web_view(request) == impl->view;
  const auto origin = command.header("origin");
  const auto token = command.header("x-tvn-frame");
  // All the conditions must hold together. A subframe at the same origin passes the first two but
  // has no token, since the bridge is injected into the top frame only.
  if (!from_main_view || !origin || *origin != kAppOrigin || !token ||
      *token != impl->frame_token) {
    // Refused before the body is taken or the handler sees the command.
    responder.fail("Tessivane only answers commands from its own window.");
    return;
  }

  const auto type = command.header("content-type");
  // Compared by prefix, so that parameters after the type, as in "application/octet-stream; x=1",
  // do not matter.
  command.raw_body = type && type->starts_with("application/octet-stream");
  // Read later, on the command's worker: a large body never holds up the main thread.
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {  // transfer full
    command.source = std::make_shared<StreamBody>(body);
  }

  // `command` and `responder` are moved from here on; use the invocation's own members.
  Invocation invocation{std::move(command), std::move(responder)};
  const bool taken = impl->handlers.commands && impl->handlers.commands(invocation);
  // A handler may answer and still return false, so both are checked to avoid a second reply. With
  // no handler installed, each admitted command ends here as not found.
  if (!taken && !invocation.responder.answered()) {
    invocation.responder.fail("Command " + invocation.request.command + " not found");
  }
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // "tessivane://localhost/cases/?x" -> "/cases/?x"
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kAppOrigin);
  // An address outside the origin falls back to "/", while the bare origin without a slash gives
  // an empty path.
  std::string path = uri.starts_with(prefix) ? uri.substr(prefix.size()) : "/";
  HttpResponse r;
  // Without an asset handler the page gets status 500 and no text.
  if (impl->handlers.assets) {
    r = impl->handlers.assets(path);
  } else {
    r.status = 500;
    r.content_type = "text/plain";
  }
  finish_request(request, r);
}

// Returning TRUE tells WebKit that the decision was made here; FALSE leaves it to WebKit's
// default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);  // the application has one window
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The slash is part of the prefix so that a longer host name, such as "localhostx", does not
      // match. The bare origin has no slash and is compared separately.
      const std::string allowed = std::string(kAppOrigin) + "/";
      if (uri && (std::strncmp(uri, allowed.c_str(), allowed.size()) == 0 ||
                  std::strcmp(uri, kAppOrigin) == 0)) {
        return FALSE;  // default handling
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
    default:
      return FALSE;
  }
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (!impl->downloads) return;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Finished;
  WebKitURIRequest* req = webkit_download_get_request(download);
  event.url = req ? webkit_uri_request_get_uri(req) : "";
  if (const char* dest = webkit_download_get_destination(download)) {
    // The destination is a file URI and the handler wants a path. When it cannot be converted, the
    // event's path is left as it was.
    std::unique_ptr<char, GFreeDeleter> path(g_filename_from_uri(dest, nullptr, nullptr));
    if (path) event.path = path.get();
  }
  event.success = webkit_download_get_response(download) != nullptr;
  impl->downloads(event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  WebKitURIRequest* req = webkit_download_get_request(download);
  DownloadEvent event;
  event.url = req ? webkit_uri_request_get_uri(req) : "";
  // A download needs the handler's consent, so with no handler it is cancelled. The finished
  // signal is connected only afterwards, so a cancelled download is not reported as finished.
  if (!impl->downloads || !impl->downloads(event)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), impl);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  if (impl->handlers.window_event) impl->handlers.window_event(*impl->owner, event);
  // TRUE keeps the window open. FALSE lets GTK destroy it, which leads to on_destroy and from
  // there to an exit request.
  return event.prevent ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // GTK is freeing the widgets, so the pointers are cleared: emit() then returns false, and
  // present() and the menu actions do nothing.
  impl->window = nullptr;
  impl->view = nullptr;
  // The last window closed: ask to exit, as closing the last window of an application does.
  impl->owner->request_exit(0);
}

// Drag and drop. The web view asks for a drag's data while the pointer hovers, not at the drop,
// so the paths are kept from the hover and admitted only when the drop itself comes. GTK sends the
// leave just before the drop, so a leave is settled on the next turn of the loop: by then a drop
// has taken the paths, or the drag went elsewhere and they are forgotten.
std::string drag_payload(const char* type, const std::vector<std::string>* paths) {
  // A leave carries no paths, so its payload is just {"type":"leave"}. File names on Linux need
  // not be UTF-8, and dump() would throw on such bytes without the replace option.
  nlohmann::json payload{{"type", type}};
  if (paths) payload["paths"] = *paths;
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;  // another of the drag's types
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    std::unique_ptr<char, GFreeDeleter> path(g_filename_from_uri(*u, nullptr, nullptr));
    // URIs that do not name a local file, such as web links, have no path and are left out.
    if (path) paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  // Worked out before the fields are overwritten. The data can arrive many times during one hover,
  // and the page should hear "enter" only for the first.
  const bool entering = impl->drag.context != context || !impl->drag.inside;
  impl->drag.context = context;
  impl->drag.inside = true;
  impl->drag.paths = std::move(paths);
  if (entering && !impl->drag.paths.empty()) {
    impl->owner->emit(kDragDropEvent, drag_payload("enter", &impl->drag.paths));
  }
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // A leave from a drag whose files were never recorded, or one already ended, is ignored.
  if (impl->drag.context != context || !impl->drag.inside) return;
  const unsigned generation = ++impl->drag.generation;
  impl->drag.settling = generation;
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer data) -> gboolean {
        auto* impl = static_cast<App::Impl*>(data);
        // If a drop came in between, it has already cleared `inside`, so no leave is sent after
        // it.
        if (impl->drag.settling == impl->drag.generation && impl->drag.inside) {
          impl->drag.paths.clear();
          impl->drag.context = nullptr;
          impl->drag.inside = false;
          impl->owner->emit(kDragDropEvent, drag_payload("leave", nullptr));
        }
        return G_SOURCE_REMOVE;
      },
      impl, nullptr);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (impl->drag.context == context && impl->drag.inside) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::FilesDropped;
    event.paths = std::move(impl->drag.paths);
    // A moved-from vector has no promised content, so it is emptied explicitly for the next drag.
    impl->drag.paths.clear();
    impl->drag.context = nullptr;
    impl->drag.inside = false;  // the leave waiting to settle finds nothing to do
    if (!event.paths.empty() && impl->handlers.window_event) {
      // The host hears of the dropped files before the page does, so it can act on the paths
      // before the page asks for them. The event keeps the paths, which the page's payload then
      // needs.
      impl->handlers.window_event(*impl->owner, event);
    }
    impl->owner->emit(kDragDropEvent, drag_payload("drop", &event.paths));
  }
  return FALSE;  // the web view handles the drop itself too
}

// Automation is given the existing main view; no second one is made. WebKit accepts it because
// create_window() built it as controlled by automation.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<App::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tessivane");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// What an activated menu item needs. It holds a copy of the item, so it does not depend on the
// Menu it was built from.
struct MenuAction {
  App::Impl* impl;
  MenuItem item;
};

// Window actions are done at once and return. Editing actions only choose a WebKit command name,
// which is run at the end on whatever has the focus in the page.
void activate_predefined(App::Impl* impl, Predefined kind) {
  WebKitWebView* view = impl->view;
  const char* editing = nullptr;
  switch (kind) {
    case Predefined::Quit:
      // Goes through request_exit(), so the host may still refuse, unlike a direct end of the main
      // loop.
      impl->owner->request_exit(0);
      return;
    case Predefined::Hide:
    case Predefined::Minimize:
      if (impl->window) gtk_window_iconify(GTK_WINDOW(impl->window));
      return;
    case Predefined::CloseWindow:
      // Raises the delete-event just as the window's own close button does, so on_delete_event can
      // prevent it.
      if (impl->window) gtk_window_close(GTK_WINDOW(impl->window));
      return;
    case Predefined::Undo:
      editing = WEBKIT_EDITING_COMMAND_UNDO;
      break;
    case Predefined::Redo:
      editing = WEBKIT_EDITING_COMMAND_REDO;
      break;
    case Predefined::Cut:
      editing = WEBKIT_EDITING_COMMAND_CUT;
      break;
    case Predefined::Copy:
      editing = WEBKIT_EDITING_COMMAND_COPY;
      break;
    case Predefined::Paste:
      editing = WEBKIT_EDITING_COMMAND_PASTE;
      break;
    case Predefined::SelectAll:
      editing = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      break;
    case Predefined::About:
      return;
  }
  if (view && editing) webkit_web_view_execute_editing_command(view, editing);
}

void add_accelerator(GtkWidget* widget, GtkAccelGroup* accel, const std::string& spec) {
  // "CmdOrCtrl+Q": Command is the Control key here.
  guint key = 0;
  GdkModifierType mods{};
  std::string rest = spec;
  // Takes modifiers off the front until no plus is left. "CmdOrCtrl+Shift+S" sets Control, then
  // Shift, and leaves "S". Unknown modifiers are skipped.
  for (;;) {
    const auto plus = rest.find('+');
    if (plus == std::string::npos) break;
    const std::string mod = rest.substr(0, plus);
    if (mod == "CmdOrCtrl" || mod == "Ctrl" || mod == "Cmd" || mod == "CommandOrControl") {
      mods = static_cast<GdkModifierType>(mods | GDK_CONTROL_MASK);
    } else if (mod == "Shift") {
      mods = static_cast<GdkModifierType>(mods | GDK_SHIFT_MASK);
    } else if (mod == "Alt") {
      mods = static_cast<GdkModifierType>(mods | GDK_MOD1_MASK);
    }
    rest = rest.substr(plus + 1);
  }
  // Only single-character keys are understood; "F5" leaves `key` at zero and adds no shortcut. The
  // letter is lowered because Shift is expressed by the modifier, not by a capital.
  if (rest.size() == 1) key = gdk_unicode_to_keyval(g_ascii_tolower(rest[0]));
  if (key) gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
}

// Declared ahead because submenus build their items and an item may itself be a submenu.
GtkWidget* build_menu_item(App::Impl* impl, const MenuItem& item);

GtkWidget* build_submenu(App::Impl* impl, const Submenu& sub) {
  GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), impl->accel);
  for (const auto& child : sub.items) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_menu_item(impl, child));
  }
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  return top;
}

// Submenus and separators return early, since neither needs an activation handler. The other kinds
// get a label, an optional shortcut and a handler that knows which item it stands for.
GtkWidget* build_menu_item(App::Impl* impl, const MenuItem& item) {
  if (const auto* sub = std::get_if<Submenu>(&item)) return build_submenu(impl, *sub);
  if (std::holds_alternative<Separator>(item)) return gtk_separator_menu_item_new();
  GtkWidget* widget = nullptr;
  if (const auto* p = std::get_if<PredefinedItem>(&item)) {
    widget = gtk_menu_item_new_with_label(p->text.c_str());
    if (p->kind == Predefined::Quit) add_accelerator(widget, impl->accel, "CmdOrCtrl+Q");
    if (p->kind == Predefined::Copy) add_accelerator(widget, impl->accel, "CmdOrCtrl+C");
    if (p->kind == Predefined::Paste) add_accelerator(widget, impl->accel, "CmdOrCtrl+V");
    if (p->kind == Predefined::Cut) add_accelerator(widget, impl->accel, "CmdOrCtrl+X");
    if (p->kind == Predefined::SelectAll) add_accelerator(widget, impl->accel, "CmdOrCtrl+A");
  } else if (const auto* c = std::get_if<CustomItem>(&item)) {
    widget = gtk_menu_item_new_with_label(c->text.c_str());
    gtk_widget_set_sensitive(widget, c->enabled);
    if (!c->accelerator.empty()) add_accelerator(widget, impl->accel, c->accelerator);
  }
  auto action = std::make_unique<MenuAction>(MenuAction{impl, item});
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* a = static_cast<MenuAction*>(data);
        if (const auto* p = std::get_if<PredefinedItem>(&a->item)) {
          activate_predefined(a->impl, p->kind);
        } else if (const auto* c = std::get_if<CustomItem>(&a->item)) {
          if (a->impl->handlers.menu_event) a->impl->handlers.menu_event(*a->impl->owner, {c->id});
        }
      }),
      action.release(),
      +[](gpointer data, GClosure*) {
        std::unique_ptr<MenuAction>(static_cast<MenuAction*>(data));
      },
      GConnectFlags{});
  return widget;
}

}  // namespace

// Builds the bar anew from the stored menu. It needs both the menu and the window's slot, so it
// does nothing when called with only one; set_menu() and create_window() both call it, and
// whichever comes second draws.
void App::Impl::render_menu() {
  if (!menubar_slot || !menu) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menubar_slot));
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  // Frees only the list that GTK returned; the widgets in it were destroyed in the loop above.
  g_list_free(children);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& item : menu->items) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_menu_item(this, item));
  }
  gtk_box_pack_start(GTK_BOX(menubar_slot), bar, TRUE, TRUE, 0);
  // New widgets start hidden, so a menu replaced after the window is shown must be shown here.
  gtk_widget_show_all(menubar_slot);
}

void App::Impl::finish_exit(int code) {
  if (exiting) return;
  RunEvent exit_event{RunEvent::Kind::Exit, code, false};
  // Set before the handler runs, so an exit asked for from within it does not start this again.
  exiting = true;
  exit_code = code;
  if (handlers.run_event) handlers.run_event(*owner, exit_event);
  // Makes gtk_main() return, after which run() hands back the exit code stored above.
  gtk_main_quit();
}

App::App(Handlers handlers, std::shared_ptr<StateRegistry> state, HostOptions options)
    : impl_(std::make_unique<Impl>()), state_(std::move(state)) {
  // A raw pointer back, so the App must stay where it was constructed.
  impl_->owner = this;
  impl_->handlers = std::move(handlers);
  impl_->options = options;
  impl_->frame_token = random_token();
}

App::~App() = default;

int App::run() {
  // Without a display GTK cannot be used, so run() gives up before any loop, setup or event.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("Calvenmark Tessivane needs a graphical display to start.\n", stderr);
    return 101;
  }
  // create_window() uses this same default context, so the schemes registered here are in place
  // before its first page load.
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_asset_request, impl_.get(),
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc_request, impl_.get(), nullptr);
  for (const char* scheme : {kAppScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    // Lets the page's scripts make cross-origin requests to these schemes; the ipc scheme depends
    // on it.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), impl_.get());
  if (impl_->options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), impl_.get());
  }

  // Setup is put off to the loop's first idle turn because gtk_main_quit() works only while the
  // loop runs, and a failed setup has to end it.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->handlers.setup) return G_SOURCE_REMOVE;
        auto result = impl->handlers.setup(*impl->owner);
        if (!result) {
          std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
          impl->exit_code = 101;
          // Marks the exit as settled without going through finish_exit(), so a failed setup sends
          // no Exit event and any queued exit request is dropped.
          impl->exiting = true;
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      impl_.get());
  gtk_main();
  return impl_->exit_code;
}

void App::set_menu(const Menu& menu) {
  impl_->menu = menu;
  impl_->render_menu();
}

tl::expected<void, std::string> App::create_window(const WindowConfig& config,
                                                   DownloadHandler downloads) {
  // There is one window at a time. Once on_destroy has cleared the pointer, another may be
  // created.
  if (impl_->window) return tl::make_unexpected("the window " + config.label + " already exists");
  impl_->downloads = std::move(downloads);

  auto* manager = webkit_user_content_manager_new();
  // Injected at document start, so the bridge is there before the page's own scripts run, and only
  // in the top frame, so the token does not reach subframes.
  WebKitUserScript* bridge = webkit_user_script_new(
      page_bridge_script(impl_->frame_token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, bridge);
  // The manager keeps its own reference to the script, so ours is dropped.
  webkit_user_script_unref(bridge);
  if (impl_->options.automation) {
    // Tells the page it may offer its test handles; only a run started with --automation has it.
    WebKitUserScript* mark = webkit_user_script_new(
        "window.__TESSIVANE_AUTOMATION__ = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, mark);
    webkit_user_script_unref(mark);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (g_getenv("TESSIVANE_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // The context, the content manager and the automation flag can be set only while the view is
  // constructed, hence g_object_new with properties.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(), "settings", settings,
      "user-content-manager", manager, "is-controlled-by-automation",
      impl_->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  // Set before the page is loaded, because on_ipc_request compares each request's view with it.
  impl_->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl_.get());
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), impl_.get());
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), impl_.get());
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), impl_.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl_->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  impl_->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), impl_->accel);
  g_object_unref(impl_->accel);  // the window holds it

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  impl_->menubar_slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The menu slot takes only the height it needs; the web view gets all the remaining space.
  gtk_box_pack_start(GTK_BOX(box), impl_->menubar_slot, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), impl_.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), impl_.get());
  // Draws a menu that was set before the window existed; otherwise the slot stays empty.
  impl_->render_menu();

  // `config.url` is relative and has no leading slash: "cases/" becomes the origin followed by
  // "/cases/".
  const std::string url = std::string(kAppOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  // Puts the keyboard in the page from the start; otherwise the focus could rest elsewhere in the
  // window.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return {};
}

// Sends an event to the page without waiting for it. True means only that the script was handed to
// the view, not that anything listened; false means there is no view. `json_payload` must already
// be JSON text. Call it on the main thread.
bool App::emit(const std::string& event, const std::string& json_payload) {
  if (!impl_->view) return false;
  const std::string script = dispatch_script(event, json_payload);
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return true;
}

// Returns at once; the work is done on the main thread, so other threads may call it. The host
// gets ExitRequested first and can refuse through `prevent`. Only then does finish_exit() send
// Exit and stop the loop.
void App::request_exit(int code) {
  Impl* impl = impl_.get();
  post_to_main([impl, code] {
    // Several requests may be queued, for instance by Quit and by the window's destruction; those
    // behind the one that succeeded stop here.
    if (impl->exiting) return;
    RunEvent event{RunEvent::Kind::ExitRequested, code, false};
    if (impl->handlers.run_event) impl->handlers.run_event(*impl->owner, event);
    if (event.prevent) return;
    impl->finish_exit(code);
  });
}

void App::present() {
  if (impl_->window) gtk_window_present(GTK_WINDOW(impl_->window));
}

GtkWindow* App::main_window() const { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }

bool App::automation() const { return impl_->options.automation; }

// Only records the wish and ends nothing; whoever called run() can read it through
// restart_requested() after the loop.
void App::restart_on_exit() { impl_->restart = true; }

bool App::restart_requested() const { return impl_->restart; }

}  // namespace desktop
