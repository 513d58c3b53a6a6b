// The application module's entry, called by the launcher: assembles the
// builder, builds the application context on a thread of its own and hands
// both to the framework.
#include <cstdio>
#include <cstdlib>

#include "app_module.hpp"
#include "context/build_app_context.hpp"
#include "framework/app/app.hpp"
#include "framework/app/thread.hpp"
#include "framework/log/log_plugin.hpp"
#include "framework/plugins/default_builder.hpp"
#include "framework/single_instance/single_instance.hpp"
#include "framework/trace/startup_trace.hpp"
#include "framework/updater/updater_plugin.hpp"
#include "shell/commands.hpp"
#include "shell/second_instance.hpp"
#include "shell/setup.hpp"

namespace {

// The context is built on a thread with this 8 MiB stack; the fatal message at thread creation
// quotes the same size, so change both together.
constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;

}  // namespace

// Receives the launcher's record of its failed hand-over and gives it unchanged to the
// single-instance plugin, which carries on from where the launcher stopped.
extern "C" int tarvo_app_main(const tarvo::framework::single_instance::LauncherHandOver* earlier) {
    using namespace tarvo;
    using namespace tarvo::framework;

    auto builder = default_app_builder();
    builder.add_plugin(updater_plugin());
    builder.add_plugin(single_instance_plugin(shell::on_second_instance, {}, earlier));
    builder.add_plugin(log_plugin(LogSeverity::Info));
    builder.set_command_handler(shell::handle_invoke);
    builder.set_setup_step(shell::setup_shell);

    // The lambda's optional is the thread's result: nullopt after a failed build, already reported
    // on stderr, so the join below yields nothing and the program stops.
    auto thread = spawn_named_thread<AppContext>(
        "gen-app-context", CONTEXT_THREAD_STACK_SIZE, []() -> std::optional<AppContext> {
            auto context = context::build_app_context();
            if (context) return std::move(*context);
            std::fprintf(stderr,
                         "failed to build the application context at "
                         "src/main: %s\n",
                         context.error().c_str());
            return std::nullopt;
        });
    // Two distinct failures: the thread could not be created at all, or it ran and built no
    // context.
    if (!thread) fatal_stop("unable to create thread with 8MiB stack: " + thread.error().debug());
    auto context = join_thread(*thread);
    if (!context) fatal_stop("the generated application context failed during its creation");
    trace::mark("context-built");

    // Both the builder and the context are moved in here and are not touched afterwards.
    run_app(std::move(builder), std::move(*context));
}
