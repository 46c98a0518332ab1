#pragma once
// Where the desktop window may go. The main frame shows only the UI server's own pages (and
// about:blank); frames inside it may also hold the previews' documents (about:srcdoc, blob:,
// data:). A user's link to anywhere else goes to the default browser.
#include <string>
#include <string_view>
#include <vector>

namespace velunor::webview {

// The UI server's origins: http on 127.0.0.1 and localhost with its port; in development mode also
// the development server's (5173) and the development port 3001.
struct UIOrigins {
  int port = 0;
  bool dev = false;

  std::vector<std::string> list() const;
  // Whether the URI's origin is one of them.
  bool contains(std::string_view uri) const;
};

// "scheme://host[:port]" of an http or https URI, lower-cased; empty for anything else.
std::string originOf(std::string_view uri);

bool mainFrameLoadAllowed(const UIOrigins& o, std::string_view uri);
bool subframeLoadAllowed(const UIOrigins& o, std::string_view uri);

// What becomes of a link that leaves the page or asks for a new window.
enum class LeaveAction {
  PathChange,    // one of the UI's own pages: the open window moves to its path
  OpenExternal,  // a user's http, https or mailto link elsewhere: the default browser
  Ignore,        // anything else
};
LeaveAction leaveAction(const UIOrigins& o, std::string_view uri, bool userGesture);

// The path of a URI from the first "/" after "://" (query and fragment kept); "/" when none.
std::string localPath(std::string_view uri);
// history.pushState to the path, then a popstate event for the application's router.
std::string pushStateScript(std::string_view path);

}  // namespace velunor::webview
