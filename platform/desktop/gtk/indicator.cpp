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

class IndicatorTray : public TrayBackend {
 public:
  IndicatorTray(AppIndicator* indicator, GtkWidget* menu, Events events)
      : indicator_(indicator), menu_(menu), events_(std::move(events)) {}

  ~IndicatorTray() override {
    remove();
    if (notice_) g_object_unref(notice_);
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
    std::string name = base::path::base(path);
    if (name.size() > 4 && name.ends_with(".png")) name.resize(name.size() - 4);
    app_indicator_set_icon_theme_path(indicator_, base::path::dir(path).c_str());
    app_indicator_set_icon_full(indicator_, name.c_str(), tip.c_str());
    app_indicator_set_title(indicator_, tip.c_str());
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
    if (!indicator_) return;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

 private:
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

  AppIndicator* indicator_;
  GtkWidget* menu_;
  Events events_;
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

base::Result<std::unique_ptr<TrayBackend>> newIndicatorTray(const std::string& id, TrayBackend::Events events) {
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("no display for the tray");
  GtkWidget* menu = gtk_menu_new();
  AppIndicator* indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return base::fail("the tray icon cannot be made");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<TrayBackend>(new IndicatorTray(indicator, menu, std::move(events)));
}

}  // namespace velunor::platform
