#include "desktop/page_bridge.h"

#include <nlohmann/json.hpp>

namespace desktop {
namespace {

// A failed fetch (no answer at all) rejects with null, which the command client words as
// "Tessivane could not reach its case storage.". A failed command answers non-2xx with the
// message as a JSON string, and the promise rejects with that string.
constexpr const char* kBridge = R"JS((() => {
  if (window.__TESSIVANE__) return;
  const frameToken = @TOKEN@;
  const listeners = new Map();
  let nextId = 1;
  async function invoke(command, args, options) {
    const headers = Object.assign({}, (options && options.headers) || {}, { "x-tvn-frame": frameToken });
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers["content-type"] = "application/octet-stream";
    } else {
      body = JSON.stringify(args === undefined || args === null ? {} : args);
      headers["content-type"] = "application/json";
    }
    let response;
    try {
      response = await fetch("ipc://localhost/" + encodeURIComponent(command), { method: "POST", headers, body });
    } catch (_) {
      throw null;
    }
    const type = response.headers.get("content-type") || "";
    if (!response.ok) {
      const text = await response.text();
      let message = text;
      try { const parsed = JSON.parse(text); if (typeof parsed === "string") message = parsed; } catch (_) {}
      throw message;
    }
    if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  }
  function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event, handler });
    return id;
  }
  function unlisten(id) { listeners.delete(id); }
  function dispatch(event, payload) {
    for (const l of Array.from(listeners.values())) {
      if (l.event !== event) continue;
      try { l.handler(payload); } catch (_) {}
    }
  }
  Object.defineProperty(window, "__TESSIVANE_DISPATCH__", { value: dispatch });
  Object.defineProperty(window, "__TESSIVANE__", { value: Object.freeze({ invoke, listen, unlisten }) });
})();)JS";

}  // namespace

std::string page_bridge_script(const std::string& frame_token) {
  std::string script = kBridge;
  const std::string marker = "@TOKEN@";
  script.replace(script.find(marker), marker.size(), nlohmann::json(frame_token).dump());
  return script;
}

std::string dispatch_script(const std::string& event, const std::string& json_payload) {
  // Re-encoded so that only a JSON value, never script text, reaches the page.
  const auto payload = nlohmann::json::parse(json_payload, nullptr, false);
  return "window.__TESSIVANE_DISPATCH__ && window.__TESSIVANE_DISPATCH__(" +
         nlohmann::json(event).dump() + ", " + (payload.is_discarded() ? "null" : payload.dump()) +
         ");";
}

}  // namespace desktop
