#pragma once
// The tray's icon and notices on a desktop: GTK menus exported over the session bus.
#include <chrono>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/desktop/tray_backend.hpp"

namespace velunor::platform {

// Whether the session bus has a status-notifier host to show icons.
bool statusNotifierHostRegistered(std::chrono::milliseconds timeout);

// The icon through the application-indicator library, notices through the notification service.
// On the main thread of the process's default main loop; an error without a display.
base::Result<std::unique_ptr<TrayBackend>> newIndicatorTray(const std::string& id, TrayBackend::Events events);
// The same; an icon the watcher has not taken `retryAfter` after it appeared is made again.
base::Result<std::unique_ptr<TrayBackend>> newIndicatorTray(const std::string& id, TrayBackend::Events events,
                                                            std::chrono::milliseconds retryAfter);

}  // namespace velunor::platform
