// The script the host injects into the main window's top frame before any page script runs: the
// page-side invoke function (fetch POST to the command channel), event listening, and the dispatch
// hook through which the host delivers events.
#pragma once

#include <string>

namespace desktop {

// The script, with the frame token that the command channel expects on every call.
std::string page_bridge_script(const std::string& frame_token);

// The script that delivers one event (its JSON payload as text) to the page's listeners.
std::string dispatch_script(const std::string& event, const std::string& json_payload);

}  // namespace desktop
