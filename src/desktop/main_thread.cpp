/*
 * Boxes a callable on the heap so that it passes through GLib's C callback, which runs it once.
 */
#include "desktop/main_thread.h"

#include <glib.h>

#include <memory>

namespace desktop {

void post_to_main(std::function<void()> work) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(work));
  // If the caller already owns the main context, GLib runs the work before this returns.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

}  // namespace desktop
