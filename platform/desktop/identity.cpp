/*
 * Hands the given name to GLib as the process's program name.
 */
#include "platform/desktop/identity.hpp"

#include <glib.h>

namespace velunor::platform {
void setProgramIdentity(const char* id) { g_set_prgname(id); }
}  // namespace velunor::platform
