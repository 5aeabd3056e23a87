/*
 * Runs the start-up sequence: it completes an interrupted restore, registers the SQL add-ons,
 * fills a builder with bridges and handlers, builds the context on a helper thread and passes both
 * to the web host's event loop. The restore comes first, before anything here could open a
 * database connection.
 */
#include "app/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/app_parts.h"
#include "app/dispatch.h"
#include "config/app_config.h"
#include "config/context.h"
#include "sync/backup.h"
#include "webhost/app.h"

namespace tolv::app {

namespace {

// Read by run_app() for the bridges and the run options, so allow_automation() has to come before
// it.
bool g_automation = false;

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

struct ContextJob {
  config::EmbeddedFiles assets;
  std::optional<config::ApplicationContext> context;
};

// Thread entry; on failure _Exit ends the process from this thread without running exit handlers
// or static destructors.
void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  auto ctx = config::make_context(job->assets);
  if (!ctx) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n", ctx.error().c_str());
    std::_Exit(101);
  }
  job->context.emplace(std::move(ctx).value());
  return nullptr;
}

}  // namespace

void allow_automation() { g_automation = true; }

void run_app() {
  sync::finish_interrupted_restore(config::config_dir());
  add_sync_to_sql();
  webhost::AppBuilder builder;
  for (auto& bridge : make_bridges(g_automation)) {
    auto r = webhost::register_bridge(builder, std::move(bridge));
    if (!r) stop("error while running TOLVANDREKSA: " + r.error());
  }
  builder.core = make_core_handlers();
  builder.access_check = make_access_check();
  builder.command_handler = [](shell::CommandCall& call) { return dispatch_command(call); };

  // The context is built on a thread of its own with an 8 MiB stack.
  ContextJob job{config::EmbeddedFiles(config::builtin_table()), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number and leaves errno alone, hence strerror(rc).
  if (rc != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The thread writes into job on this stack, so the join must precede any use of it. A failed
  // build ends the process, so context is set afterwards.
  pthread_join(thread, nullptr);

  auto ran = webhost::run(std::move(builder), std::move(*job.context), webhost::RunOptions{g_automation});
  if (!ran) stop("error while running TOLVANDREKSA: " + ran.error());
}

}  // namespace tolv::app
