/*
 * Wraps a GMainContext so that work from other threads, timers and descriptor watches are
 * dispatched by one thread. Each callable is moved to the heap and given to a GLib source together
 * with its delete function, so it is freed when the source goes, whether it ran or not. Posted
 * work, timers and watches share the default priority, and postLast() work comes after them.
 */
#include "platform/desktop/main_loop.hpp"

#include <glib-unix.h>
#include <glib.h>

namespace velunor::platform {

namespace {

using Work = std::function<void()>;

gboolean runOnce(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void deleteWork(gpointer data) { delete static_cast<Work*>(data); }

using FdWork = std::function<bool()>;

gboolean runFd(gint, GIOCondition, gpointer data) {
  return (*static_cast<FdWork*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void deleteFdWork(gpointer data) { delete static_cast<FdWork*>(data); }

GMainContext* gctx(void* c) { return static_cast<GMainContext*>(c); }

// The context holds its own reference once the source is attached, so ours is dropped and removal
// can free it.
unsigned attach(void* ctx, GSource* src) {
  unsigned id = g_source_attach(src, gctx(ctx));
  g_source_unref(src);
  return id;
}

}  // namespace

MainLoop& MainLoop::main() {
  static MainLoop loop(g_main_context_default());
  return loop;
}

MainLoop::MainLoop() : ctx_(g_main_context_new()) {}
// Takes a reference of its own, to match the one the destructor gives back.
MainLoop::MainLoop(void* ctx) : ctx_(g_main_context_ref(gctx(ctx))) {}
MainLoop::~MainLoop() { g_main_context_unref(gctx(ctx_)); }

void MainLoop::post(std::function<void()> fn) {
  GSource* src = g_idle_source_new();
  // Idle sources start at a lower priority, where a steady flow of descriptor events could hold
  // posted work back.
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, runOnce, new Work(std::move(fn)), deleteWork);
  attach(ctx_, src);
}

void MainLoop::postLast(std::function<void()> fn) {
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_LOW);
  g_source_set_callback(src, runOnce, new Work(std::move(fn)), deleteWork);
  attach(ctx_, src);
}

void MainLoop::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  GSource* src = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(src, runOnce, new Work(std::move(fn)), deleteWork);
  attach(ctx_, src);
}

unsigned MainLoop::watchReadable(int fd, std::function<bool()> onReadable) {
  GSource* src = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  // GLib calls a descriptor source's callback with three arguments; the cast only fits runFd to
  // the setter's type.
  g_source_set_callback(src, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(runFd)),
                        new FdWork(std::move(onReadable)), deleteFdWork);
  return attach(ctx_, src);
}

void MainLoop::remove(unsigned id) {
  if (GSource* src = g_main_context_find_source_by_id(gctx(ctx_), id)) g_source_destroy(src);
}

void MainLoop::wakeup() { g_main_context_wakeup(gctx(ctx_)); }

void MainLoop::iterate(std::chrono::milliseconds max) {
  // A timer bounds the wait; it is removed again whether or not it fired.
  GSource* bound = g_timeout_source_new(static_cast<guint>(max.count()));
  g_source_set_callback(bound, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(bound, gctx(ctx_));
  g_main_context_iteration(gctx(ctx_), TRUE);
  g_source_destroy(bound);
  g_source_unref(bound);
}

// A condition already met returns without waiting; one changed by another thread needs a wakeup()
// or a post to be noticed.
void MainLoop::runUntil(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(gctx(ctx_), TRUE);
}

}  // namespace velunor::platform
