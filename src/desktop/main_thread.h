// Hands work to the main thread, where every GTK and WebKit call must happen.
#pragma once

#include <functional>

namespace desktop {

// Runs `work` on the main thread's event loop soon; safe to call from any thread.
void post_to_main(std::function<void()> work);

}  // namespace desktop
