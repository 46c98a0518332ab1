#pragma once
// The program's identity towards the desktop: the name windows and notifications are grouped by,
// matching the basename of its desktop entry.
namespace velunor::platform {
void setProgramIdentity(const char* id);
}
