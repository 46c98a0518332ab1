#pragma once
// The tray's icon images: the normal one and the one that shows an update is ready.
#include <cstddef>

namespace velunor::wintray {

extern const unsigned char kTrayIcon[];
extern const size_t kTrayIconSize;
extern const unsigned char kTrayUpgradeIcon[];
extern const size_t kTrayUpgradeIconSize;

}  // namespace velunor::wintray
