// How a panel opens a link clicked in a rich-text control; replaceable, so tests can record it.
#pragma once

#include <windows.h>

#include "sorbel.h"

namespace sorbel {

using LinkOpener = void (*)(HWND owner, const char* link);

// Installs opener (null: the shell's "open"); answers the one it replaces.
SORBEL_API LinkOpener setLinkOpener(LinkOpener opener);

// Only web and mail links are opened: a document's text must not start local programs.
SORBEL_API bool isOpenableLink(const char* link);

}  // namespace sorbel
