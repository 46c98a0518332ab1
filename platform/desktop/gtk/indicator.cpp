// The tray over libayatana-appindicator3 (GTK menus exported on the session bus) and libnotify.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <map>

#include "base/path.hpp"
#include "platform/desktop/gtk/indicator.hpp"

namespace velunor::platform {

namespace {

std::string gerrorText(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The indicator library starts watching the watcher's name and getting the session bus together;
// when the name's answer comes first (a loaded machine at login), it makes its watcher proxy on no
// connection and the icon never registers. So the tray watches the watcher too, and an icon that
// has not registered a while after the watcher is there is made again.
class IndicatorTray : public TrayBackend {
 public:
  IndicatorTray(std::string id, GtkWidget* menu, Events events, std::chrono::milliseconds retryAfter)
      : id_(std::move(id)), menu_(menu), events_(std::move(events)), retryAfter_(retryAfter) {
    g_object_ref_sink(menu_);
    GError* err = nullptr;
    // Held for the tray's life: the library's own requests for the bus then find it connected.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    g_clear_error(&err);
    make();
    if (bus_)
      watch_ = g_bus_watch_name_on_connection(
          bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            auto* t = static_cast<IndicatorTray*>(self);
            t->watcherPresent_ = true;
            t->attempts_ = 0;
            t->scheduleCheck();
          },
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* t = static_cast<IndicatorTray*>(self);
            t->watcherPresent_ = false;
            t->cancelCheck();
          },
          this, nullptr);
  }

  ~IndicatorTray() override {
    remove();
    if (watch_) g_bus_unwatch_name(watch_);
    if (bus_) g_object_unref(bus_);
    if (notice_) g_object_unref(notice_);
    g_object_unref(menu_);
  }

  base::Result<> insertItem(size_t position, int id, const std::string& label, bool disabled) override {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    gtk_widget_set_sensitive(item, !disabled);
    return insert(item, position, id);
  }

  base::Result<> insertSeparator(size_t position, int id) override {
    return insert(gtk_separator_menu_item_new(), position, id);
  }

  base::Result<> setIcon(const std::string& path, const std::string& tip) override {
    if (!indicator_) return base::fail("the tray icon has been removed");
    // Icons are looked up by name in a theme folder: the file's own folder, its name without ".png".
    iconName_ = base::path::base(path);
    if (iconName_.size() > 4 && iconName_.ends_with(".png")) iconName_.resize(iconName_.size() - 4);
    iconDir_ = base::path::dir(path);
    tip_ = tip;
    applyIcon();
    return {};
  }

  base::Result<> showNotice(const std::string& title, const std::string& text, std::chrono::seconds timeout) override {
    if (!notify_is_initted() && !notify_init("Velunor AI")) return base::fail("notifications cannot be initialised");
    if (notice_) {
      notify_notification_close(notice_, nullptr);
      g_object_unref(notice_);
    }
    notice_ = notify_notification_new(title.c_str(), text.c_str(), nullptr);
    notify_notification_set_timeout(notice_, static_cast<gint>(timeout.count() * 1000));
    // The notice's click is its default action.
    notify_notification_add_action(
        notice_, "default", "Open",
        [](NotifyNotification*, char*, gpointer self) {
          auto* t = static_cast<IndicatorTray*>(self);
          if (t->events_.onNoticeClick) t->events_.onNoticeClick();
        },
        this, nullptr);
    GError* err = nullptr;
    if (!notify_notification_show(notice_, &err)) return base::fail("show notification: " + gerrorText(err));
    return {};
  }

  void remove() override {
    cancelCheck();
    if (!indicator_) return;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    drop();
  }

 private:
  void make() {
    indicator_ = app_indicator_new(id_.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    registered_ = false;
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean up, gpointer self) {
                       static_cast<IndicatorTray*>(self)->registered_ = up;
                     }),
                     this);
    if (!iconName_.empty()) applyIcon();
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  // Whether the library holds the icon for good: it took a reference for the watcher proxy it then
  // never made, so the icon is never disposed and keeps its objects on the bus.
  bool stuck() {
    if (g_atomic_int_get(&G_OBJECT(indicator_)->ref_count) == 1) return false;
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    return !connected;
  }

  // Whether a new icon can take the bus paths now (not while a registration is still answered).
  bool replaceable() { return g_atomic_int_get(&G_OBJECT(indicator_)->ref_count) == 1 || stuck(); }

  void drop() {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    if (stuck()) {
      // Disposed by hand to free the paths; the library's reference stays, since a last unref would
      // dispose it a second time.
      g_object_run_dispose(G_OBJECT(indicator_));
    } else {
      g_object_unref(indicator_);
    }
    indicator_ = nullptr;
  }

  void applyIcon() {
    app_indicator_set_icon_theme_path(indicator_, iconDir_.c_str());
    app_indicator_set_icon_full(indicator_, iconName_.c_str(), tip_.c_str());
    app_indicator_set_title(indicator_, tip_.c_str());
  }

  void scheduleCheck() {
    cancelCheck();
    check_ = g_timeout_add(static_cast<guint>(retryAfter_.count()), +[](gpointer self) -> gboolean {
      auto* t = static_cast<IndicatorTray*>(self);
      t->check_ = 0;
      // A few tries per appearance of the watcher: one that refuses every icon is not asked forever.
      if (t->indicator_ && t->watcherPresent_ && !t->registered_ && t->attempts_ < 3) {
        ++t->attempts_;
        if (t->replaceable()) {
          t->drop();  // first: the new icon takes the same bus paths
          t->make();
        }
        t->scheduleCheck();
      }
      return G_SOURCE_REMOVE;
    }, this);
  }

  void cancelCheck() {
    if (check_) g_source_remove(check_);
    check_ = 0;
  }

  base::Result<> insert(GtkWidget* item, size_t position, int id) {
    if (!indicator_) return base::fail("the tray icon has been removed");
    ids_[item] = id;
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
                       auto* t = static_cast<IndicatorTray*>(self);
                       auto it = t->ids_.find(GTK_WIDGET(w));
                       if (it != t->ids_.end() && t->events_.onMenu) t->events_.onMenu(it->second);
                     }),
                     this);
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), item, static_cast<gint>(position));
    gtk_widget_show(item);
    return {};
  }

  std::string id_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_;
  Events events_;
  std::chrono::milliseconds retryAfter_;
  std::string iconName_, iconDir_, tip_;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  guint check_ = 0;
  bool watcherPresent_ = false;
  bool registered_ = false;
  int attempts_ = 0;
  std::map<GtkWidget*, int> ids_;
  NotifyNotification* notice_ = nullptr;
};

}  // namespace

bool statusNotifierHostRegistered(std::chrono::milliseconds timeout) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()), nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&err);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

base::Result<std::unique_ptr<TrayBackend>> newIndicatorTray(const std::string& id, TrayBackend::Events events,
                                                            std::chrono::milliseconds retryAfter) {
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("no display for the tray");
  return std::unique_ptr<TrayBackend>(new IndicatorTray(id, gtk_menu_new(), std::move(events), retryAfter));
}

base::Result<std::unique_ptr<TrayBackend>> newIndicatorTray(const std::string& id, TrayBackend::Events events) {
  return newIndicatorTray(id, std::move(events), std::chrono::seconds(3));
}

}  // namespace velunor::platform
