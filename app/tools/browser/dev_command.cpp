/*
 * Turns the words of a command line into a list of closures, then runs them in order against one
 * browser session and prints a JSON line for each. Parsing ends before the session object exists,
 * so a word that cannot be read returns 2 with nothing run. A failed operation sets the exit code
 * to 1 but does not stop those after it; an ended context does. The session is closed after the
 * loop either way.
 */
#include "app/tools/browser/dev_command.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/tools/browser/session.hpp"
#include "base/json.hpp"

namespace velunor::tools {

using base::fail;

const char* const kBrowserDevUsage =
    "       velunor-dev browser OP... (open URL | state | reload | frame | input KIND TEXT X Y | sleep SECONDS |\n"
    "                                  kill | close)\n";

namespace {

struct Op {
  std::string name;
  std::function<base::Result<OJson>(const base::Context&, HeadlessBrowserSession&)> run;
};

// The whole text has to be the number: "1.5" gives 1.5, while "2s" stops short of the end and
// gives nothing. from_chars also reads "inf" and "nan", hence the finite check.
std::optional<double> seconds(const std::string& s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

}  // namespace

int runBrowserDevCommand(const base::Context& ctx, const std::vector<std::string>& args) {
  std::vector<Op> ops;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "open" && i + 1 < args.size()) {
      std::string url = args[++i];
      // The closures run after parsing, when the branch's locals are gone, so they capture copies.
      ops.push_back({a, [url](const base::Context& c, HeadlessBrowserSession& s) { return s.openWithRetry(c, url, false); }});
    } else if (a == "state") {
      ops.push_back({a, [](const base::Context& c, HeadlessBrowserSession& s) { return s.snapshot(c); }});
    } else if (a == "reload") {
      ops.push_back({a, [](const base::Context& c, HeadlessBrowserSession& s) { return s.reload(c); }});
    } else if (a == "sleep" && i + 1 < args.size() && seconds(args[i + 1])) {
      auto d = std::chrono::duration<double>(*seconds(args[++i]));
      ops.push_back({a, [d](const base::Context& c, HeadlessBrowserSession&) -> base::Result<OJson> {
                       // True means the context ended during the wait, so err() holds the reason.
                       if (c.waitFor(std::chrono::duration_cast<std::chrono::nanoseconds>(d))) return fail(*c.err());
                       return OJson();
                     }});
    } else if (a == "frame") {
      ops.push_back({a, [](const base::Context& c, HeadlessBrowserSession& s) { return s.HumanFrame(c); }});
    } else if (a == "input" && i + 4 < args.size()) {
      // X and Y as strtod reads them, so that "nan" and "inf" reach the method.
      std::string kind = args[i + 1], text = args[i + 2];
      double x = std::strtod(args[i + 3].c_str(), nullptr), y = std::strtod(args[i + 4].c_str(), nullptr);
      // The loop's own ++i then steps past Y: with "input" at 3 its operands are 4 to 7, and
      // parsing goes on at 8.
      i += 4;
      ops.push_back({a, [kind, text, x, y](const base::Context& c, HeadlessBrowserSession& s) -> base::Result<OJson> {
                       if (auto r = s.HumanInput(c, kind, text, x, y); !r) return fail(r.error());
                       return OJson(true);
                     }});
    } else if (a == "kill") {
      ops.push_back({a, [](const base::Context&, HeadlessBrowserSession& s) -> base::Result<OJson> {
                       s.killBrowser();
                       return OJson();
                     }});
    } else if (a == "close") {
      ops.push_back({a, [](const base::Context&, HeadlessBrowserSession& s) -> base::Result<OJson> {
                       s.Close();
                       return OJson();
                     }});
    } else {
      // Known words land here too when an operand is missing or unreadable, as in a final "open"
      // or "sleep soon".
      std::fprintf(stderr, "velunor-dev browser: cannot read operation %s\nusage:\n%s", a.c_str(), kBrowserDevUsage);
      return 2;
    }
  }
  if (ops.empty()) {
    std::fprintf(stderr, "usage:\n%s", kBrowserDevUsage);
    return 2;
  }

  HeadlessBrowserSession session;
  int code = 0;
  for (const auto& op : ops) {
    auto r = op.run(ctx, session);
    OJson line = {{"op", op.name}};
    if (r) {
      line["result"] = std::move(*r);
    } else {
      line["error"] = r.error().message();
      code = 1;
    }
    std::puts(base::json::write(line).c_str());
    // Without the flush, a reader on a pipe could get the lines only when the program exits.
    std::fflush(stdout);
    // Checked after printing, so an operation cut short still reports its error.
    if (ctx.done()) break;
  }
  session.Close();
  return code;
}

}  // namespace velunor::tools
