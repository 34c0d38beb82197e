#include "app/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/setup_app.h"
#include "commands/dispatch.h"
#include "link/pairing.h"
#include "state/shared.h"
#include "state/startup.h"
#include "runtime/thread_pool.h"
#include "tray/tray.h"
#include "args/invite_code.h"
#include "client/http_client.h"
#include "platform/platform.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"

namespace vexo {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<Expected<AppContext>> result;
};

// Builds the application context on a thread of its own with an 8 MiB stack, and waits for it.
// Nothing when the thread cannot be made.
std::optional<Expected<AppContext>> build_context_on_large_stack() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  ContextBuild build;
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attributes, context_stack_size) == 0 &&
      pthread_create(
          &thread, &attributes,
          [](void* data) -> void* {
            auto* build = static_cast<ContextBuild*>(data);
            try {
              build->result = build_app_context();
            } catch (const std::exception& error) {
              build->result = failure(error.what());
            }
            return nullptr;
          },
          &build) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return std::nullopt;
  pthread_join(thread, nullptr);
  if (!build.result) return failure("the context's thread ended without a result");
  return std::move(build.result);
}

// Once the shell exists the process ends here rather than by returning: the watcher and the task
// commands never end on their own, and unwinding the state under their feet would be a crash at
// "Quit"; the toolkit's own state is not worth tearing down either.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int run_app(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);

  // Steps 1 to 6: the command line, the data folder, the stored files and the initial Shared.
  const CommandLine command_line =
      parse_command_line(std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()));
  Shared shared = initial_shared(command_line, platform::data_folder(),
                                 [](const std::string& pem) { return pinned_client(pem); });

  // Step 7: the shell's facilities and the program's handlers, in this order. The handlers reach
  // the application through `app`, which exists from 7.5 on, before any of them can run.
  auto shell = std::make_unique<GtkShell>(arguments);
  std::unique_ptr<App> app;
  shell->register_single_instance(std::string(application_identifier),
                                  [&app](std::vector<std::string> second, std::string folder) {
                                    on_second_instance(*app, std::move(second), std::move(folder));
                                  });
  shell->register_opener();
  shell->register_dialog();
  shell->register_autostart(std::string(product_name), {"--tray"});
  auto runtime = std::make_unique<PoolRuntime>();
  app = std::make_unique<App>(std::move(shared), *shell, *runtime);
  shell->register_command_handler([&app](CommandCall& call) {
    Invocation invocation{call.command, std::move(call.arguments), call.reply};
    return invoke_dispatch(*app, invocation);
  });
  const bool tray_only = command_line.tray;
  shell->register_setup([&app, tray_only] { return setup_app(*app, tray_only); });
  shell->register_window_event_handler(on_window_event);

  // Step 8.
  auto context = build_context_on_large_stack();
  if (!context) {
    std::cerr << "unable to create thread with 8MiB stack" << std::endl;
    return EXIT_FAILURE;
  }
  if (!*context) {
    std::cerr << "error while building the application context: " << context->error() << std::endl;
    return EXIT_FAILURE;
  }

  // Step 9: a later start hands its command line to the running instance and ends.
  auto instance = shell->build(**context);
  if (!instance) {
    std::cerr << "error while running Morvantide Ro Assistant: " << instance.error() << std::endl;
    end_process(EXIT_FAILURE);
  }

  // Step 10.
  end_process(shell->run());
}

}  // namespace vexo
