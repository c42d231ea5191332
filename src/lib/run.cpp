// Start-up, in order: the host's builder with its shared state and handlers, the application
// configuration made on its own thread with an 8 MiB stack (the asset table is large and the
// framework this replaces built it there), then the event loop, which calls setup when ready.

#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "desktop/app.h"
#include "desktop/single_instance.h"
#include "lib/assets.h"
#include "lib/command_table.h"
#include "lib/setup.h"
#include "lib/shell_context.h"
#include "platform/paths.h"
#include "updates/updater.h"

namespace lib {
namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
  std::unique_ptr<ShellContext> context;
  std::string error;
};

ShellContext make_context_on_thread() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        auto* j = static_cast<ConfigJob*>(data);
        try {
          auto table = std::make_shared<BrotliAssetTable>(embedded_asset_data());
          j->context = std::make_unique<ShellContext>(build_shell_context(std::move(table)));
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated configuration failed during its creation: %s\n",
                 job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

[[maybe_unused]] bool has_switch(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

void run(int argc, char** argv) {
  // Taken before anything can replace the file: a restart after an install starts the new program
  // from this path, where /proc/self/exe would name the old, replaced one.
  const auto program = updates::running_program();
  auto state = std::make_shared<desktop::StateRegistry>();
  auto runtime = std::make_shared<Runtime>();
  auto table = command_table(runtime);

  auto context = std::make_shared<ShellContext>(make_context_on_thread());

  // One running program per user: a second start brings the running window forward and ends
  // before it reads or writes anything. Without a data folder, setup reports the folder itself.
  std::unique_ptr<desktop::SingleInstance> instance;
  if (auto data_dir = platform::paths::app_data_dir(context->config.identifier)) {
    auto claim = desktop::SingleInstance::claim(*data_dir);
    if (!claim) {
      std::fprintf(stderr, "%s\n", claim.error().c_str());
      std::_Exit(1);
    }
    if (!*claim) {
      std::fputs("Calvenmark Tessivane is already running; its window was brought to the front.\n",
                 stderr);
      std::_Exit(0);
    }
    instance = std::move(*claim);
  }
  const AssetPolicy policy{context->config.security.csp, context->config.security.extra_headers};

  desktop::HostOptions options;
#ifdef TVN_AUTOMATION
  options.automation = has_switch(argc, argv, "--automation");
#endif

  desktop::App* app_ptr = nullptr;
  desktop::Handlers handlers;
  handlers.commands = [table, state, &app_ptr](desktop::Invocation& invocation) {
    return table->dispatch(invocation, *state, app_ptr);
  };
  handlers.assets = [context, policy](const std::string& path) {
    return serve_asset(path, *context->assets, policy);
  };
  handlers.window_event = handle_window_event;
  handlers.menu_event = handle_menu_event;
  handlers.setup = [context](desktop::App& app) { return setup_app(app, *context); };
  handlers.run_event = [&instance](desktop::App& app, desktop::RunEvent& event) {
    if (event.kind == desktop::RunEvent::Kind::Exit && instance) instance->stop_listening();
    handle_run_event(app, event);
  };

  desktop::App app(std::move(handlers), state, options);
  app_ptr = &app;
  if (instance) instance->listen([&app] { app.present(); });
  const int code = app.run();
  if (app.restart_requested()) {
    execv(program.c_str(), argv);
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace lib
