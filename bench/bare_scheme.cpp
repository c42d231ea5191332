/*
 * The reference for the transfer benchmark: a bare WebKitGTK scheme handler, with nothing of the
 * program around it, moving the same bytes the same way. Its page POSTs N bytes to a handler that
 * reads the body stream to its end on the main thread, then fetches N bytes that the handler
 * answers from memory as one reply. It prints one JSON line: the time of each in milliseconds, as
 * the page measured it, and how far the process's peak memory rose above its size at the start.
 *
 *   bare_scheme BYTES
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::size_t g_size = 0;
GBytes* g_reply = nullptr;
long g_baseline_kib = 0;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  }
  return 0;
}

void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, const std::string& text, const char* type) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  finish(request, bytes, type);
  g_bytes_unref(bytes);
}

constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const size = SIZE;
  const data = new Uint8Array(size);
  for (let i = 0; i < size; i += 65536) crypto.getRandomValues(data.subarray(i, Math.min(size, i + 65536)));
  const mark = async (phase) => (await fetch("bare://localhost/mark?" + phase, { method: "POST" })).json();
  const out = { bytes: size };
  await mark("start");
  let t = performance.now();
  await (await fetch("bare://localhost/sink", { method: "POST", body: data.buffer })).text();
  out.postMs = performance.now() - t;
  out.postPeakGrowthBytes = (await mark("end")).growthBytes;
  await mark("start");
  t = performance.now();
  const back = await (await fetch("bare://localhost/source", { method: "POST" })).arrayBuffer();
  out.replyMs = performance.now() - t;
  out.replyPeakGrowthBytes = (await mark("end")).growthBytes;
  out.replyBytes = back.byteLength;
  await fetch("bare://localhost/result", { method: "POST", body: JSON.stringify(out) });
})();
</script>)HTML";

std::string body_text(WebKitURISchemeRequest* request) {
  std::string text;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return text;
  char chunk[65536];
  for (;;) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return text;
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string query = std::strchr(uri, '?') ? std::strchr(uri, '?') + 1 : "";
  if (path == "/sink") {
    // The plain way: the whole body read through the stream WebKit gives, here and now.
    std::size_t total = 0;
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
      static char chunk[1 << 20];
      for (;;) {
        const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
      }
      g_object_unref(stream);
    }
    finish_text(request, std::to_string(total), "text/plain");
  } else if (path == "/source") {
    finish(request, g_reply, "application/octet-stream");
  } else if (path == "/mark") {
    long growth = 0;
    if (query == "start") {
      std::ofstream("/proc/self/clear_refs") << "5";
      g_baseline_kib = status_kib("VmRSS:");
    } else {
      growth = status_kib("VmHWM:") - g_baseline_kib;
    }
    finish_text(request, "{\"growthBytes\":" + std::to_string(growth * 1024) + "}",
                "application/json");
  } else if (path == "/result") {
    std::printf("%s\n", body_text(request).c_str());
    std::fflush(stdout);
    finish_text(request, "", "text/plain");
    gtk_main_quit();
  } else {
    std::string page = kPage;
    page.replace(page.find("SIZE"), 4, std::to_string(g_size));
    finish_text(request, page, "text/html");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bare_scheme BYTES\n", stderr);
    return 2;
  }
  g_size = std::strtoull(argv[1], nullptr, 10);
  gtk_init(&argc, &argv);
  // The reply's bytes sit in memory before anything is timed.
  void* data = g_malloc(g_size);
  for (std::size_t i = 0; i < g_size; ++i) static_cast<unsigned char*>(data)[i] = i * 131;
  g_reply = g_bytes_new_take(data, g_size);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  g_timeout_add_seconds(
      600,
      +[](gpointer) -> gboolean {
        std::fputs("bare_scheme: the page did not finish\n", stderr);
        std::exit(1);
      },
      nullptr);
  gtk_main();
  return 0;
}
