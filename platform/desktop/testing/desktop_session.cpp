/*
 * Gives desktop tests a display and a message bus of their own, and plays the desktop's part on
 * that bus. DesktopSession starts Xvfb and dbus-daemon, reads the display number and bus address
 * from their output and points the environment at them. DesktopServices connects to the bus the
 * environment names and serves a tray watcher, a notification service or both from its own thread.
 * Calls from the program under test fill a State guarded by a mutex; the test's thread waits on
 * its condition variable and queries the tray icon and menu over the same connection.
 */
#include "platform/desktop/testing/desktop_session.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::platform::testing {

namespace {

using namespace std::chrono_literals;

// A child whose first line of standard output is waited for.
struct Child {
  Process proc;
  // Shared with the output callback, which keeps the mutex and the text alive if it outlasts this
  // Child.
  std::shared_ptr<std::pair<std::mutex, std::condition_variable>> sync = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  std::shared_ptr<std::string> out = std::make_shared<std::string>();

  base::Result<std::string> start(std::vector<std::string> argv) {
    std::string name = argv.front();
    ProcessOptions o;
    o.argv = std::move(argv);
    o.out = Output::capture();
    o.err = Output::null();
    o.onOutput = [sync = sync, out = out](Stream, std::string_view chunk) {
      std::lock_guard lk(sync->first);
      out->append(chunk);
      sync->second.notify_all();
    };
    auto p = Process::start(std::move(o));
    if (!p) return std::unexpected(p.error());
    proc = std::move(*p);
    std::unique_lock lk(sync->first);
    // Until the line comes or the child ends without it.
    for (int i = 0; i < 200 && out->find('\n') == std::string::npos; ++i) {
      // wait_for() gives up the mutex while it waits, which lets the output callback append. 200
      // rounds of 100 ms allow about 20 seconds in all.
      if (sync->second.wait_for(lk, 100ms, [&] { return out->find('\n') != std::string::npos; })) break;
      if (proc.exited()) return base::fail(name + " ended before it answered");
    }
    if (out->find('\n') == std::string::npos) return base::fail("no answer from " + name);
    // Only the first line is the answer; anything after it stays in out.
    return base::trim(out->substr(0, out->find('\n')));
  }
};

}  // namespace

// Members are destroyed in reverse order, so the folder, which holds the bus's configuration and
// socket, goes last.
struct DesktopSession::State {
  TempDir dir{"velunor-desktop-"};
  Child x, bus;
  std::string display, address;
  ScopedEnv env;
};

DesktopSession::DesktopSession(std::unique_ptr<State> s) : s_(std::move(s)) {}
DesktopSession::~DesktopSession() {
  if (s_->bus.proc.valid()) s_->bus.proc.stop(2s);
  if (s_->x.proc.valid()) s_->x.proc.stop(2s);
}
const std::string& DesktopSession::display() const { return s_->display; }
const std::string& DesktopSession::busAddress() const { return s_->address; }

base::Result<std::unique_ptr<DesktopSession>> DesktopSession::start(bool accessibility) {
  auto s = std::make_unique<State>();
  // -noreset: the server would reset whenever its last client leaves, refusing connections meanwhile.
  auto n = s->x.start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x800x24"});
  if (!n) return std::unexpected(n.error().wrap("start Xvfb"));
  // Xvfb picks a free display and prints its number on descriptor 1, so an answer of 99 becomes
  // ":99" and parallel sessions do not compete for a fixed number.
  s->display = ":" + *n;
  // No service activation: only what the test starts answers on this bus.
  std::string config = s->dir.file("session.conf");
  if (auto w = writeFileAtomic(config,
                               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:dir=" +
                                   s->dir.path() +
                                   "</listen><auth>EXTERNAL</auth>"
                                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
      !w)
    return std::unexpected(w.error());
  if (accessibility) {
    // The accessibility bus launcher puts its socket in XDG_RUNTIME_DIR, else at one fixed path in
    // the cache folder that every other session on the machine would take over.
    std::string runtime = s->dir.file("run");
    if (::mkdir(runtime.c_str(), 0700) != 0) return std::unexpected(base::errnoError("create", runtime, errno));
    // Set before the bus starts, because a service that the bus activates gets the daemon's
    // environment.
    s->env.set("XDG_RUNTIME_DIR", runtime);
  }
  // With accessibility the stock session configuration is used, since its service folders let the
  // bus start the accessibility launcher on demand; the configuration written above names none. In
  // both cases --nofork keeps the daemon a direct child that the destructor can stop.
  auto a = accessibility ? s->bus.start({"dbus-daemon", "--session", "--nofork", "--print-address=1"})
                         : s->bus.start({"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config});
  if (!a) return std::unexpected(a.error().wrap("start dbus-daemon"));
  s->address = *a;
  s->env.set("DISPLAY", s->display);
  s->env.set("DBUS_SESSION_BUS_ADDRESS", s->address);
  // Keeps toolkits from being pointed at the compositor of the desktop the test is run from.
  s->env.set("WAYLAND_DISPLAY", std::nullopt);
  if (accessibility) {
    s->env.set("NO_AT_BRIDGE", std::nullopt);
  } else {
    s->env.set("NO_AT_BRIDGE", "1");  // no accessibility bus here
  }
  return std::unique_ptr<DesktopSession>(new DesktopSession(std::move(s)));
}

namespace {

// GDBus checks the arguments of incoming calls against this description before call() runs, which
// is why call() can unpack them with a fixed format.
const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// The argument types of Notify must stay in step with the format string that call() unpacks them
// with.
const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

}  // namespace

// mu guards the item, the notices and the counters, which the service thread and the test's thread
// both use. cv is signalled when an item registers, a notice arrives or a menu changes. The GLib
// objects are created before start() returns.
struct DesktopServices::State {
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* conn = nullptr;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::string itemService, itemPath;
  std::vector<Notice> notices;
  uint32_t nextNotice = 0;
  unsigned menuSignal = 0;
  uint64_t menuUpdates = 0;
  int refusals = 0;

  // The thread is joined before the connection goes, because its callbacks use both this State and
  // the connection. Each part is checked first, as start() can fail before it exists.
  ~State() {
    if (loop) {
      g_main_loop_quit(loop);
      if (thread.joinable()) thread.join();
      g_main_loop_unref(loop);
    }
    if (conn) {
      if (menuSignal) g_dbus_connection_signal_unsubscribe(conn, menuSignal);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (ctx) g_main_context_unref(ctx);
  }

  // Handles the calls of both interfaces on the service thread, the tray watcher's first and then
  // the notification service's. Each path has to give one reply, or the caller would wait until
  // its own time-out.
  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* iface, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* s = static_cast<State*>(data);
    std::string m = method;
    if (std::string(iface) == "org.kde.StatusNotifierWatcher") {
      if (m == "RegisterStatusNotifierItem") {
        const gchar* arg = nullptr;
        g_variant_get(params, "(&s)", &arg);
        std::lock_guard lk(s->mu);
        // Counts down: after refuseRegistrations(2) two registrations fail and the third is taken.
        if (s->refusals > 0) {
          --s->refusals;
          g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "not now");
          return;
        }
        // Programs register either with an object path or with a bus name. From sender :1.7, an
        // argument "/tray/icon" gives service :1.7 and that path; an argument "org.example.Icon"
        // gives that service and the standard path.
        if (arg && arg[0] == '/') {
          s->itemService = sender;
          s->itemPath = arg;
        } else {
          s->itemService = arg ? arg : sender;
          s->itemPath = "/StatusNotifierItem";
        }
        s->cv.notify_all();
      }
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      // The strings read with & point into params and need no freeing; the iterator and the hints
      // are ours and are released below.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
      Notice n;
      n.summary = summary;
      n.body = body;
      n.timeoutMs = timeout;
      // Actions come as a flat list of key and label in turn, such as "default", "Open", and are
      // stored that way.
      const gchar* a;
      while (g_variant_iter_next(actions, "&s", &a)) n.actions.push_back(a);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      {
        std::lock_guard lk(s->mu);
        // Ids start at 1, since 0 is what a caller passes when there is no notice to replace.
        n.id = ++s->nextNotice;
        s->notices.push_back(n);
        s->cv.notify_all();
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", n.id));
    } else if (m == "GetCapabilities") {
      // A client may leave out its actions unless the server lists them here.
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "test", "velunor", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data) {
    auto* s = static_cast<State*>(data);
    std::string p = name;
    // Tells programs that a tray is there to show their icon.
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    // Only the last registered item is kept, so the list has one entry or none, in a form like
    // ":1.7/StatusNotifierItem".
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    std::lock_guard lk(s->mu);
    if (!s->itemService.empty()) g_variant_builder_add(&b, "s", (s->itemService + s->itemPath).c_str());
    return g_variant_builder_end(&b);
  }

  // Publishes one object and takes its well-known name. It has to run on the service thread, whose
  // default context then receives the calls. The object comes before the name, so that a client
  // that sees the name appear can call it at once.
  base::Result<> serve(const char* xml, const char* path, const char* name) {
    GError* err = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &err);
    if (!info) return base::fail(err->message);
    static const GDBusInterfaceVTable vtable = {call, property, nullptr, {}};
    guint id = g_dbus_connection_register_object(conn, path, info->interfaces[0], &vtable, this, nullptr, &err);
    g_dbus_node_info_unref(info);
    if (!id) return base::fail(err->message);
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!r) return base::fail(err->message);
    guint32 got = 0;
    g_variant_get(r, "(u)", &got);
    g_variant_unref(r);
    // 1 is the D-Bus reply for having become the owner. The flag 4 in the request asks not to be
    // queued, so a name that is already held fails here.
    if (got != 1) return base::fail(std::string("name taken: ") + name);
    return {};
  }

  // Copied together under the lock, since a new registration replaces both.
  std::pair<std::string, std::string> item() {
    std::lock_guard lk(mu);
    return {itemService, itemPath};
  }

  // Calls a peer and waits up to five seconds. The caller must release the variant it gets; on
  // failure it gets null and the reason in error.
  GVariant* callSync(const std::string& dest, const std::string& path, const char* iface, const char* method,
                     GVariant* params, const char* replyType, std::string& error) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn, dest.c_str(), path.c_str(), iface, method, params,
                                              replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              5000, nullptr, &err);
    if (!r) {
      error = err->message;
      g_error_free(err);
    }
    return r;
  }

  // A string property of the registered icon.
  base::Result<std::string> itemProperty(const char* name) {
    auto [svc, path] = item();
    if (svc.empty()) return base::fail("no icon registered");
    std::string e;
    GVariant* r = callSync(svc, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)", e);
    if (!r) return base::fail(e);
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    // Menu is an object path and IconName a plain string; g_variant_get_string() reads both kinds.
    std::string value = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(r);
    return value;
  }

  base::Result<std::string> menuPath() { return itemProperty("Menu"); }

  // The top-level entries with their dbusmenu ids.
  base::Result<std::vector<std::pair<int, MenuEntry>>> layout() {
    auto path = menuPath();
    if (!path) return std::unexpected(path.error());
    std::string e;
    const gchar* none[] = {nullptr};
    // Asks for the entries below id 0, the root, to any depth (-1); the empty name list means all
    // properties.
    GVariant* r = callSync(item().first, *path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))", e);
    if (!r) return base::fail(e);
    std::vector<std::pair<int, MenuEntry>> out;
    // The reply is a revision and the root entry, and an entry is an id, its properties and its
    // children, hence index 1 and then 2.
    GVariant* root = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      // Each child is wrapped in a variant of its own, which has to be opened before its fields
      // can be read.
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      MenuEntry m;
      // dbusmenu leaves out properties that hold their default value, so an entry counts as
      // visible unless it says otherwise. Hidden ones are left out of the result, as a user would
      // not see them.
      bool visible = true;
      GVariantDict d;
      g_variant_dict_init(&d, props);
      const gchar* s = nullptr;
      gboolean b = TRUE;
      if (g_variant_dict_lookup(&d, "label", "&s", &s)) m.label = s;
      if (g_variant_dict_lookup(&d, "type", "&s", &s)) m.separator = std::string(s) == "separator";
      if (g_variant_dict_lookup(&d, "enabled", "b", &b)) m.enabled = b;
      if (g_variant_dict_lookup(&d, "visible", "b", &b)) visible = b;
      g_variant_dict_clear(&d);
      if (visible) out.emplace_back(id, m);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return out;
  }
};

DesktopServices::~DesktopServices() = default;

base::Result<std::unique_ptr<DesktopServices>> DesktopServices::start(bool watcher, bool notifications) {
  auto s = std::make_shared<State>();
  std::string address = getEnv("DBUS_SESSION_BUS_ADDRESS");
  if (address.empty()) return base::fail("no session bus");
  // A context of its own lets the services answer while the test's thread is blocked or busy with
  // the default context.
  s->ctx = g_main_context_new();
  s->loop = g_main_loop_new(s->ctx, FALSE);
  base::Result<> ready;
  std::mutex mu;
  std::condition_variable cv;
  bool up = false;
  // The thread gets a plain pointer: a shared one would keep the State alive, and the State's
  // destructor, which ends the thread, would not run.
  State* raw = s.get();
  s->thread = std::thread([&, raw] {
    // Must come before connecting, registering and subscribing, because GDBus delivers to the
    // context that is the thread's default at that moment.
    g_main_context_push_thread_default(raw->ctx);
    GError* err = nullptr;
    raw->conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    base::Result<> r;
    if (!raw->conn) {
      r = base::fail(err->message);
    } else {
      // Losing the bus must not end the test process, which is what exit-on-close would do.
      g_dbus_connection_set_exit_on_close(raw->conn, FALSE);
      if (notifications) r = raw->serve(kNotificationsXml, "/org/freedesktop/Notifications", "org.freedesktop.Notifications");
      if (r && watcher) r = raw->serve(kWatcherXml, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher");
      // With no sender given, menu signals from any program count. Only their number is kept,
      // since waitForMenu() reads the menu anew.
      raw->menuSignal = g_dbus_connection_signal_subscribe(
          raw->conn, nullptr, "com.canonical.dbusmenu", nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
            auto* st = static_cast<State*>(data);
            std::lock_guard lk(st->mu);
            ++st->menuUpdates;
            st->cv.notify_all();
          },
          raw, nullptr);
    }
    {
      std::lock_guard lk(mu);
      ready = r;
      up = true;
      // Signalled with mu held, so that start() cannot wake and destroy its local cv while the
      // signal is under way. After this block the thread no longer uses start()'s locals.
      cv.notify_all();
    }
    g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->ctx);
  });
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return up; });
  if (!ready) return std::unexpected(ready.error());
  return std::unique_ptr<DesktopServices>(new DesktopServices(std::move(s)));
}

// Sets the count rather than adding to it; 0 lets the next registration through.
void DesktopServices::refuseRegistrations(int n) {
  std::lock_guard lk(s_->mu);
  s_->refusals = n;
}

// Returns true at once when an item registered before the call.
bool DesktopServices::waitForItem(std::chrono::milliseconds timeout) {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, timeout, [&] { return !s_->itemService.empty(); });
}

// Empty both when no icon is registered and when the query fails.
std::string DesktopServices::iconName() { return s_->itemProperty("IconName").value_or(""); }

base::Result<std::vector<MenuEntry>> DesktopServices::menu() {
  auto l = s_->layout();
  if (!l) return std::unexpected(l.error());
  std::vector<MenuEntry> out;
  for (auto& [id, m] : *l) out.push_back(m);
  return out;
}

// Reads the menu, then sleeps until it changes, and repeats until it matches. The update count is
// taken before the reading, so a change that arrives meanwhile makes the counts differ and the
// wait ends at once. With quick replies, no signals and a time-out of 2500 ms, the menu is read at
// about 0, 1 and 2 seconds and the call gives up at 2.5.
bool DesktopServices::waitForMenu(const std::vector<MenuEntry>& want, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lk(s_->mu);
      seen = s_->menuUpdates;
    }
    // Read without holding mu, because item() takes it on the way and it is not recursive.
    auto m = menu();
    if (m && *m == want) return true;
    std::unique_lock lk(s_->mu);
    // The next change of the menu, or a second at most (a change may come without a signal we see).
    if (!s_->cv.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + 1s),
                           [&] { return s_->menuUpdates != seen; }) &&
        std::chrono::steady_clock::now() >= deadline)
      return false;
  }
}

// Looks the label up in a fresh layout, among visible top-level entries only, and sends the id of
// the first exact match.
base::Result<> DesktopServices::press(const std::string& label) {
  auto l = s_->layout();
  if (!l) return std::unexpected(l.error());
  auto path = s_->menuPath();
  if (!path) return std::unexpected(path.error());
  for (auto& [id, m] : *l) {
    if (m.label != label) continue;
    // Sent without waiting for a reply, as a panel does: a click on "Exit" ends the peer before it answers.
    g_dbus_connection_call(s_->conn, s_->item().first.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    GError* err = nullptr;
    // The click is only queued so far; flushing has it written to the bus before press() reports
    // success.
    if (!g_dbus_connection_flush_sync(s_->conn, nullptr, &err)) {
      std::string text = err->message;
      g_error_free(err);
      return base::fail(text);
    }
    return {};
  }
  return base::fail("no menu item " + label);
}

// Returns a copy of all notices received so far: fewer than n after a time-out, possibly more than
// n otherwise, so the caller has to check the size.
std::vector<Notice> DesktopServices::waitForNotices(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(s_->mu);
  s_->cv.wait_for(lk, timeout, [&] { return s_->notices.size() >= n; });
  return s_->notices;
}

// Sends the signal a notification service gives when the user clicks the notice itself, for which
// the action key is "default". It is broadcast, and the id is not checked against the recorded
// notices.
void DesktopServices::clickNotice(uint32_t id) {
  g_dbus_connection_emit_signal(s_->conn, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
}

}  // namespace velunor::platform::testing
