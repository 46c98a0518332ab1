/*
 * Runs a PHP development server for a project folder and reports links to it, as one tool with
 * several actions. Execute finds the bundle, resolves folders and arguments into a Call and hands
 * it to the method for the action. start checks the port, brings up MySQL when wanted, launches
 * PHP, writes the admin files and waits for an answer; a failure after the launch ends the PHP
 * process again. The tool object holds no server handle, so stop finds the processes by program
 * path and the share and MySQL server by project folder.
 */
#include "app/tools/devhost/dev_web_stack_tool.hpp"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <thread>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/devhost/admin_pages.hpp"
#include "app/tools/devhost/bundle.hpp"
#include "app/tools/devhost/embedded_text.hpp"
#include "app/tools/devhost/mysql_runtime.hpp"
#include "app/tools/devhost/process_table.hpp"
#include "app/tools/devhost/share_links.hpp"
#include "app/tools/devhost/started_here.hpp"
#include "base/text.hpp"
#include "envconfig/envconfig.hpp"
#include "net/http/client.hpp"
#include "platform/env.hpp"
#include "platform/file_info.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/lan.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

std::string firstLANIPv4() {
  // VELUNOR_LAN_ADDRESS wins over detection and is used as given, apart from trimming; a blank
  // value counts as unset.
  if (auto v = platform::lookupEnv("VELUNOR_LAN_ADDRESS"); v && !base::isBlank(*v)) return base::trim(*v);
  auto src = platform::localAddressSource();
  auto all = src.interfaceIPv4s ? src.interfaceIPv4s() : std::vector<std::string>{};
  for (const auto& a : all) {
    std::string s = a;
    if (base::startsWith(s, "::ffff:")) s = s.substr(7);
    if (base::startsWith(s, "127.") || s.empty()) continue;
    return s;
  }
  // An empty result means that no address but loopback was found; networkURL then gives an empty
  // URL too.
  return {};
}

// An answer with any status from 100 to 599 counts as ready, 404 and 500 included: the question is
// whether the server speaks HTTP, not whether the page works. `last`, when given, receives the
// latest answer on success and on failure, and `alive` may be left empty. The limit decides
// whether another try starts, so a try begun just before the deadline can end after it.
base::Result<HTTPReadiness> waitForHTTPReady(const std::string& url, std::chrono::milliseconds limit,
                                             HTTPReadiness* last, const std::function<bool()>& alive) {
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(2);
  o.connectTimeout = std::chrono::seconds(2);
  http::Client client(o);
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<base::Error> lastError;
  HTTPReadiness seen;
  while (std::chrono::steady_clock::now() < deadline) {
    http::ClientRequest req;
    req.url = url;
    auto resp = client.send(base::Context::background(), req);
    if (resp) {
      seen.status = resp->statusCode;
      // At most the first 512 bytes are kept, enough for a preview in the result.
      seen.body = base::trim(std::string_view(resp->body).substr(0, 512));
      if (resp->statusCode >= 100 && resp->statusCode <= 599) {
        if (last) *last = seen;
        return seen;
      }
      lastError = base::Error(fmt::format("unexpected status code {}", resp->statusCode));
    } else {
      lastError = resp.error();
    }
    // Asked after each failed try, so a server that died at startup ends the wait at once and does
    // not use up the limit. This error replaces the connection error, which would hide the cause.
    if (alive && !alive()) {
      lastError = base::Error("the PHP dev host exited before the preview answered");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
  }
  if (last) *last = seen;
  // Each failed try sets lastError, so it is empty only when the loop body never ran, as with a
  // limit of zero.
  if (!lastError) return base::fail("timed out waiting for " + url);
  return base::fail(*lastError);
}

std::string devHostRouterScript() { return std::string(embedded::devhost::router_php()); }

namespace {

constexpr int kDefaultPort = 8088;
const char* const kServerAdminDescription =
    "Velunor Dev Admin shows preview, task folder, database path, share links, and admin access details for this "
    "hosted project.";
const char* const kFileAdminDescription =
    "Velunor File Manager lets the user inspect and edit project files inside the hosted task folder.";
const char* const kTinyURLDescription =
    "Built-in short share routes are local and network-friendly aliases for this running preview. When worldwide "
    "sharing is enabled and a public tunnel is available, Velunor also tries to provide a shorter masked share URL.";

// A port outside 1 to 65535 falls back to 8088 without an error: 0 and 70000 both do. A fraction
// is cut off, so 8090.5 gives 8090.
int portArg(const OJson& v) {
  auto n = truncatedInt(v);
  if (!n || *n < 1 || *n > 65535) return kDefaultPort;
  return static_cast<int>(*n);
}

std::string baseName(const std::string& p) {
  // filename() is empty for a path with a trailing slash, and this name serves as the project
  // title.
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s).filename().string();
}

// The last `lines` lines the log gained from `from` on, within its last 8 KiB.
std::string logTail(const std::string& path, off_t from, size_t lines) {
  auto text = platform::readFile(path);
  // start passes -1 when it could not learn the log's size. That, and a log that has not grown
  // since, gives an empty tail and not the lines of an earlier server.
  if (!text || from < 0 || static_cast<size_t>(from) >= text->size()) return {};
  std::string_view t = std::string_view(*text).substr(static_cast<size_t>(from));
  if (t.size() > 8192) {
    // The cut usually lands inside a line, and that partial line is dropped. If the 8192 bytes
    // hold no line break, find returns npos and adding 1 wraps to 0, so the text is kept.
    t = t.substr(t.size() - 8192);
    t.remove_prefix(std::min(t.size(), t.find('\n') + 1));  // whole lines only
  }
  std::vector<std::string> all;
  for (auto& part : base::split(t, "\n"))
    if (!base::isBlank(part)) all.push_back(std::move(part));
  // With 25 lines and a limit of 20 the output starts at index 5. The comparison comes first
  // because the unsigned subtraction would wrap for a shorter log.
  size_t first = all.size() > lines ? all.size() - lines : 0;
  std::string out;
  for (size_t i = first; i < all.size(); ++i) {
    if (!out.empty()) out += '\n';
    std::string_view line = all[i];
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    out += line;
  }
  return out;
}

// Everything one call has resolved.
struct Call {
  DevHostBundle bundle;
  std::string projectDir, webRoot;
  // The workspace held open: the starter and admin files are made through it.
  std::shared_ptr<ScopedFiles> files;
  int port = kDefaultPort;
  bool shareOverNetwork = false, shareWorldwide = false;
  velunorDatabaseMeta meta;
  OJson mysqlRuntime;  // null unless the bundle's server was prepared now
  pid_t mysqlStartedPid = 0;  // the bundle's MySQL server when this call started it
};

// Filled step by step during start and links. A start that stops early reports one whose admin,
// share and world parts are still empty, so code that reads it must allow for that.
struct Links {
  std::string localURL, networkURL;
  velunorDevHostAdminBundle admin;
  velunorShareDetails share;
  velunorWorldwideShare world;
};

class devWebStackTool : public Tool {
 public:
  devWebStackTool(FileAccessPolicy policy, DevWebStackOptions options)
      : policy_(std::move(policy)), options_(std::move(options)) {}

  std::string Name() const override { return "manage_dev_web_stack"; }
  std::string Description() const override {
    return fmt::format(
        "Manage Velunor's built-in PHP development host for projects in {}. Detects bundled Ostravin/PHP support, "
        "prepares a local web root, starts or stops the dev host, checks preview readiness, and returns preview "
        "links for local or network sharing.",
        scopeDescription(policy_));
  }
  // Only `action` is required. The names must match those read by Execute, prepare and
  // velunorDatabaseMetaFromArgs, which also supply the defaults described here.
  OJson Schema() const override {
    return objectSchema(
        {
            {"action", "string", "What to do: inspect, prepare_project, start, stop, or links."},
            {"projectDir", "string", "Optional project folder. Defaults to the current task workspace."},
            {"webRoot", "string", "Optional web root folder to host. Defaults to projectDir, or projectDir/public when it exists."},
            {"port", "integer", "Optional port. Defaults to 8088."},
            {"shareOverNetwork", "boolean",
             "If true, bind to 0.0.0.0 so devices on the same network can open the site. If false, use 127.0.0.1 only."},
            {"shareWorldwide", "boolean",
             "If true, Velunor will try to create a public share URL for this preview using the supported worldwide "
             "sharing provider when available."},
            {"title", "string", "Optional project title used when scaffolding starter files."},
            {"databaseName", "string",
             "Optional local SQLite database filename to prepare for built-in database workflows. Defaults to velunor.sqlite."},
            {"databaseEngine", "string",
             "Optional database mode: sqlite or mysql. SQLite is default for bundled local development. MySQL works when "
             "the project has valid MySQL connection details available."},
            {"mysqlHost", "string", "Optional MySQL host when databaseEngine is mysql."},
            {"mysqlPort", "integer", "Optional MySQL port when databaseEngine is mysql. Defaults to 3306."},
            {"mysqlDatabase", "string", "Optional MySQL database name when databaseEngine is mysql."},
            {"mysqlUsername", "string", "Optional MySQL username when databaseEngine is mysql."},
            {"mysqlPassword", "string", "Optional MySQL password when databaseEngine is mysql."},
        },
        {"action"});
  }

  // Bad arguments and file errors come back as errors, while a missing bundle or a server that
  // will not start comes back as a result with ok set to false, which carries details for the
  // caller.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string action = base::toLowerAscii(base::trim(textArg(args, "action")));
    if (action.empty()) return base::fail("action is required", base::ErrorKind::InvalidArgument);
    Call c;
    // A list given in the options replaces the usual places entirely and is not added to them.
    c.bundle = detectDevWebStackRoots(ctx, options_.candidates ? *options_.candidates : devHostBundleCandidates());
    // Answered before a folder is resolved or made, so it leaves the disk unchanged, and it also
    // answers when no bundle was found.
    if (action == "inspect")
      return ToolResult{toJson(c.bundle), fmt::format("Detected Velunor dev host support at {}.", c.bundle.bundleRoot)};
    if (c.bundle.bundleRoot.empty()) {
      return ToolResult{
          OJson{{"ok", false},
                {"bundleRoot", ""},
                {"error", "No bundled Ostravin/PHP runtime was found. Build/install the Velunor dev host bundle first."}},
          "Velunor could not find its bundled Ostravin/PHP runtime on this machine."};
    }
    std::string project = base::trim(textArg(args, "projectDir"));
    // The working folder of the policy stands in for a missing projectDir; when that is blank too,
    // the call fails.
    if (project.empty()) project = base::trim(policy_.WorkingDir);
    if (project.empty())
      return base::fail("projectDir is required when no working directory is configured", base::ErrorKind::InvalidArgument);
    auto pd = resolvePath(policy_, project);
    if (!pd) return base::fail(pd.error().wrap("resolve projectDir"));
    c.projectDir = *pd;
    // Opened before the first folder is made, because the project folder, the web root and the
    // files in them are created through it.
    auto files = ScopedFiles::open(policy_, true);
    if (!files) return base::fail(files.error().wrap("create project directory"));
    c.files = std::make_shared<ScopedFiles>(std::move(*files));
    if (auto r = c.files->makeDirs(c.projectDir, 0755); !r) return base::fail(r.error().wrap("create project directory"));
    std::string root = base::trim(textArg(args, "webRoot"));
    if (!root.empty()) {
      auto wr = resolvePath(policy_, root);
      if (!wr) return base::fail(wr.error().wrap("resolve webRoot"));
      c.webRoot = *wr;
    } else {
      // "public" is chosen only when it already exists: project "/p" is served from "/p/public" if
      // that is a folder and from "/p" if not. It is not created by default.
      c.webRoot = platform::isDirectory(c.projectDir + "/public") ? c.projectDir + "/public" : c.projectDir;
    }
    if (auto r = c.files->makeDirs(c.webRoot, 0755); !r) return base::fail(r.error().wrap("create web root"));
    c.port = portArg(argValue(args, "port"));
    c.shareOverNetwork = boolValue(argValue(args, "shareOverNetwork"));
    c.shareWorldwide = boolValue(argValue(args, "shareWorldwide"));
    c.meta = velunorDatabaseMetaFromArgs(c.projectDir, args);
    c.mysqlRuntime = nullptr;

    if (action == "prepare_project") return prepare(ctx, c, args);
    if (action == "start") return start(ctx, c);
    if (action == "links") return links(ctx, c);
    if (action == "stop") return stop(c);
    return base::fail(fmt::format("unsupported action {}", base::quote(action)), base::ErrorKind::InvalidArgument);
  }

 private:
  // A blank host means the bundle's own server. With a host given, start launches no MySQL server
  // and leaves the connection details as they came.
  bool wantsBundledMySQL(const Call& c) const { return c.meta.Engine == "mysql" && base::isBlank(c.meta.MySQLHost); }

  // Lays down the project's files without launching PHP. An existing index.php or SQLite file is
  // left as it is, while the admin files are written anew at each call.
  base::Result<ToolResult> prepare(const base::Context& ctx, Call& c, const OJson& args) {
    std::string title = base::trim(textArg(args, "title"));
    if (title.empty()) title = baseName(c.projectDir);
    std::string indexPath = c.webRoot + "/index.php";
    if (!platform::fileExists(indexPath)) {
      // Both values go in as PHP literals, so a title such as "Tom's" cannot break the page. The
      // block is closed before the embedded text, which therefore starts outside PHP code.
      std::string page = "<?php\n$title = " + phpStringLiteral(title) + ";\n$root = " + phpStringLiteral(c.webRoot) +
                         ";\n?>\n" + std::string(embedded::devhost::project_index_php());
      if (auto r = c.files->replaceFile(indexPath, page, 0644); !r)
        return base::fail(r.error().wrap("write starter index.php"));
    }
    if (c.meta.Engine == "mysql" && c.bundle.hasMySQLServerBinary) {
      // A failure here does not fail the call: the meta from the arguments stays in use and
      // bundledMySQLRuntime is reported as null.
      if (auto rt = ensureBundledMySQLProjectRuntime(ctx, c.bundle.bundleRoot, c.bundle, c.projectDir, false, c.meta)) {
        c.meta = rt->meta;
        c.mysqlRuntime = rt->record;
      }
    }
    if (c.meta.Engine == "sqlite-local") {
      if (auto r = c.files->makeDirs(c.projectDir + "/database", 0755); !r)
        return base::fail(r.error().wrap("create database directory"));
      // The path is empty here when the engine name was not recognised. It has to be set before
      // the admin files record it.
      if (c.meta.SQLitePath.empty()) c.meta.SQLitePath = c.projectDir + "/database/velunor.sqlite";
      if (!platform::fileExists(c.meta.SQLitePath)) {
        // SQLite accepts a file of zero bytes as an empty database, so nothing more is needed to
        // make it usable.
        if (auto r = c.files->replaceFile(c.meta.SQLitePath, "", 0644); !r)
          return base::fail(r.error().wrap("create starter sqlite database"));
      }
    }
    // Comes after the database steps, because it writes c.meta into the project record and the
    // secrets file.
    auto admin = ensureVelunorDevHostArtifacts(c.projectDir, c.webRoot, title, c.meta, c.files.get());
    if (!admin) return base::fail(admin.error().wrap("prepare Velunor dev host admin files"));
    OJson r = OJson::object();
    r["ok"] = true;
    r["bundleRoot"] = c.bundle.bundleRoot;
    r["projectDir"] = c.projectDir;
    r["webRoot"] = c.webRoot;
    r["indexPath"] = indexPath;
    r["sqliteDatabasePath"] = c.meta.Engine == "mysql" ? "" : c.meta.SQLitePath;
    r["databaseRecommendation"] = c.meta.Engine;
    r["adminBundle"] = toJson(*admin);
    r["bundledMySQLRuntime"] = c.mysqlRuntime;
    return ToolResult{r, fmt::format("Prepared a PHP-ready Velunor dev host project in {} for local full-stack work.",
                                     c.projectDir)};
  }

  std::string localURL(const Call& c) const { return fmt::format("http://127.0.0.1:{}", c.port); }
  std::string networkURL(const Call& c) const {
    std::string lan = firstLANIPv4();
    return lan.empty() ? std::string() : fmt::format("http://{}:{}", lan, c.port);
  }

  velunorWorldwideShare worldwide(const base::Context& ctx, const Call& c, const std::string& local) const {
    // With the setting off no share is started, even if the arguments ask for one; the result
    // carries the provider and the reason instead.
    if (!options_.worldwideShareEnabled) {
      velunorWorldwideShare w;
      w.Provider = worldwideShareSettings().provider;
      w.Error = std::string(kWorldwideShareOffError);
      return w;
    }
    return startVelunorWorldwideShare(ctx, c.projectDir, local);
  }

  // The start failure record.
  ToolResult startFailure(const Call& c, const Links& l, const std::string& logPath, const HTTPReadiness& last,
                          const std::string& error, std::string summary) const {
    OJson r = OJson::object();
    r["ok"] = false;
    r["bundleRoot"] = c.bundle.bundleRoot;
    r["projectDir"] = c.projectDir;
    r["webRoot"] = c.webRoot;
    r["host"] = c.shareOverNetwork ? "0.0.0.0" : "127.0.0.1";
    r["port"] = c.port;
    r["localURL"] = l.localURL;
    r["networkURL"] = l.networkURL;
    r["logPath"] = logPath;
    r["shareOverNetwork"] = c.shareOverNetwork;
    r["statusCode"] = last.status;
    r["bodyPreview"] = last.body;
    addShareDetails(r, l.share, false);
    addWorldwideShare(r, l.world, false);
    // The key is empty until the admin files have been written, as when the port was taken. The
    // pages refuse a request without the key, so no link is given in that case.
    bool haveAdmin = !l.admin.AdminKey.empty();
    r["serverAdminURL"] = haveAdmin ? l.admin.LocalAdminURL(l.localURL) : "";
    r["databaseAdminURL"] = haveAdmin ? l.admin.LocalDatabaseURL(l.localURL) : "";
    r["fileAdminURL"] = haveAdmin ? l.admin.LocalFileManagerURL(l.localURL) : "";
    r["bundledMySQLRuntime"] = c.mysqlRuntime;
    r["error"] = error;
    return ToolResult{r, std::move(summary)};
  }

  // Verification of the share record and the six admin URLs under one 8-second limit, then the
  // keys that the links and start records share.
  void addVerifiedLinks(const base::Context& ctx, const Call& c, Links& l, OJson& r, bool isStart) const {
    // The checks share one deadline, so time spent on a slow one is lost to those after it. The
    // local pages come before the network ones, and the total stays bounded however many links
    // there are.
    auto [vctx, cancel] = ctx.withTimeout(std::chrono::seconds(8));
    l.share = verifyVelunorShareDetails(vctx, l.share);
    auto check = [&](const std::string& url) { return verifiedVelunorURL(vctx, url); };
    auto [adminURL, adminOK] = check(l.admin.LocalAdminURL(l.localURL));
    auto [dbURL, dbOK] = check(l.admin.LocalDatabaseURL(l.localURL));
    auto [fileURL, fileOK] = check(l.admin.LocalFileManagerURL(l.localURL));
    // Without a network address these checks are skipped: they use none of the time and report an
    // empty URL that is not ready.
    std::pair<std::string, bool> none{"", false};
    bool net = !l.networkURL.empty();
    auto [adminNet, adminNetOK] = net ? check(l.admin.NetworkAdminURL(l.networkURL)) : none;
    auto [dbNet, dbNetOK] = net ? check(l.admin.NetworkDatabaseURL(l.networkURL)) : none;
    auto [fileNet, fileNetOK] = net ? check(l.admin.NetworkFileManagerURL(l.networkURL)) : none;
    cancel();

    r["shareOverNetwork"] = c.shareOverNetwork;
    addShareDetails(r, l.share, true);
    if (!isStart) r["friendlyLocalURL"] = "velunor://preview/" + l.share.Code;
    addWorldwideShare(r, l.world, true);
    r["serverAdminURL"] = adminURL;
    r["databaseAdminURL"] = dbURL;
    r["fileAdminURL"] = fileURL;
    r["serverAdminNetworkURL"] = adminNet;
    r["databaseAdminNetworkURL"] = dbNet;
    r["fileAdminNetworkURL"] = fileNet;
    r["serverAdminReady"] = adminOK;
    r["databaseAdminReady"] = dbOK;
    r["fileAdminReady"] = fileOK;
    r["serverAdminNetworkReady"] = adminNetOK;
    r["databaseAdminNetworkReady"] = dbNetOK;
    r["fileAdminNetworkReady"] = fileNetOK;
    // The database details come from the admin bundle and not from c.meta, so they agree with what
    // was last written for the pages.
    r["databaseEngine"] = l.admin.DatabaseEngine;
    r["databasePath"] = l.admin.DatabasePath;
    r["databaseHost"] = l.admin.DatabaseHost;
    r["databaseName"] = l.admin.DatabaseName;
    r["databaseUser"] = l.admin.DatabaseUser;
    r["databaseAdminDescription"] = l.admin.DatabaseDescription();
    if (isStart) {
      r["serverAdminDescription"] = kServerAdminDescription;
      r["fileAdminDescription"] = kFileAdminDescription;
      r["tinyURLDescription"] = kTinyURLDescription;
      r["databaseRecommendation"] = c.meta.Engine;
    }
    r["orvadminBundlePath"] = c.bundle.bundleRoot + "/orvadmin";
    r["bundledMySQLServerPresent"] = c.bundle.hasMySQLServerBinary;
    r["bundledMySQLServerPath"] = c.bundle.mysqlServerPath;
    r["bundledMySQLRuntime"] = c.mysqlRuntime;
  }

  // The order matters. A taken port is refused before anything is started or written; MySQL comes
  // before PHP, since the admin pages get its connection details; and the wait comes last, when
  // the process and its pages exist. Each exit after the launch that reports a failure must end
  // the PHP process and a MySQL server this call started.
  base::Result<ToolResult> start(const base::Context& ctx, Call& c) {
    std::string php = c.bundle.bundleRoot + "/php.exe";
    // Detection also accepts a folder that holds just ostravin.exe, so the interpreter has to be
    // checked here.
    if (!platform::canExecute(php))
      return base::fail(base::errnoError("stat", php, errno).wrap("php runtime not found in bundled dev host"));
    Links l;
    l.localURL = localURL(c);
    l.networkURL = c.shareOverNetwork ? networkURL(c) : "";
    std::string logPath = c.projectDir + "/.velunor-devhost.log";
    // Another server on the port would answer the readiness check in our place.
    if (platform::canConnectTCP("127.0.0.1", c.port, std::chrono::milliseconds(500))) {
      return startFailure(
          c, l, logPath, {},
          fmt::format("port {} is already in use on this machine; stop the other server or choose another port", c.port),
          fmt::format("Velunor could not start the PHP dev host because port {} is already in use.", c.port));
    }
    if (wantsBundledMySQL(c)) {
      // The part common to the two failures below: no server program in the bundle, and a program
      // that could not be brought up.
      OJson base = OJson{{"ok", false},
                         {"bundleRoot", c.bundle.bundleRoot},
                         {"projectDir", c.projectDir},
                         {"webRoot", c.webRoot},
                         {"databaseEngine", "mysql"}};
      if (!c.bundle.hasMySQLServerBinary) {
        base["bundledMySQLServerPresent"] = false;
        base["bundledMySQLServerPath"] = "";
        base["error"] = "No bundled mysqld.exe runtime is available in the Velunor dev host bundle yet.";
        return ToolResult{base,
                          "Velunor is ready for MySQL projects, but the bundled MySQL server binary is not installed in "
                          "this build yet."};
      }
      auto rt = ensureBundledMySQLProjectRuntime(ctx, c.bundle.bundleRoot, c.bundle, c.projectDir, true, c.meta);
      if (!rt) {
        base["bundledMySQLServerPresent"] = true;
        base["bundledMySQLServerPath"] = c.bundle.mysqlServerPath;
        base["error"] = rt.error().message();
        return ToolResult{base, "Velunor found the bundled MySQL runtime, but it could not start it cleanly for this project."};
      }
      // From here on the meta holds the connection details of the prepared server, and these go
      // into the admin files. The pid is kept so that a later failure can end the server if this
      // call started it.
      c.meta = rt->meta;
      c.mysqlRuntime = rt->record;
      c.mysqlStartedPid = rt->startedPid;
    }
    std::string routerDir = envconfig::VelunorDataDir() + "/devhost";
    // The router lies in the program's data folder, not in the project, and is rewritten at each
    // start so that it matches this program.
    std::string router = routerDir + "/router.php";
    if (auto r = platform::makeDirs(routerDir, 0700); !r) return base::fail(r.error().wrap("start php dev host"));
    if (auto r = platform::writeFileAtomic(router, devHostRouterScript(), 0644); !r)
      return base::fail(r.error().wrap("start php dev host"));
    // What this server writes to the log starts here (the log is appended across starts).
    off_t logStart = 0;
    {
      // O_CREAT makes sure there is a file whose size can be read. A new log gives 0; one that
      // already holds 5000 bytes gives 5000, and logTail later skips that many.
      auto fd = platform::openPath(logPath, O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (!fd) {
        endMySQLStartedNow(c);
        return base::fail(fd.error().wrap("open dev host log"));
      }
      auto info = platform::descriptorInfo(fd->get(), logPath);
      // -1 stands for an unknown size and makes logTail return nothing.
      logStart = info ? info->size : -1;
    }
    std::string host = c.shareOverNetwork ? "0.0.0.0" : "127.0.0.1";
    platform::ProcessOptions o;
    // Quiet (-q) keeps request lines, which carry the admin key, out of the log; PHP's own errors
    // still go there through error_log, which -q would otherwise silence.
    o.argv = {php, "-d", "error_log=" + logPath, "-S", fmt::format("{}:{}", host, c.port), "-t", c.webRoot, "-q", router};
    o.dir = c.webRoot;
    // What the router refuses and which Host names it answers.
    o.env.emplace();
    // The current environment is copied first, so the two variables for the router are added to it
    // and do not replace it.
    for (const auto& [k, v] : platform::environment()) o.env->push_back(k + "=" + v);
    // When the web root is the project folder itself, the database folder lies inside what is
    // served, so the router is told its path.
    o.env->push_back("VELUNOR_DEVHOST_PRIVATE=" + c.projectDir + "/database");
    // Left empty for a server that is not shared over the network. A worldwide share then
    // overrides either value with "*".
    std::string hosts = c.shareOverNetwork ? firstLANIPv4() : "";
    // A public share forwards the public name as the Host; what it serves is public by choice.
    if (c.shareWorldwide) hosts = "*";
    o.env->push_back("VELUNOR_DEVHOST_HOSTS=" + hosts);
    o.out = platform::Output::file(logPath, true);
    o.err = platform::Output::sameAsStdout();
    auto pid = platform::startDetached(std::move(o));
    if (!pid) {
      endMySQLStartedNow(c);
      return base::fail(pid.error().wrap("start php dev host"));
    }
    // Noted straight after the launch, before the later steps that can fail.
    rememberDevHostServerStartedHere(*pid);

    // Fills in an empty SQLite path from the files on disk, as happens after an unknown engine
    // name. A path that is already set, or a MySQL project, is left alone.
    c.meta = detectProjectDatabaseMeta(c.projectDir, c.meta);
    auto admin = ensureVelunorDevHostArtifacts(c.projectDir, c.webRoot, baseName(c.projectDir), c.meta, c.files.get());
    if (!admin) {
      killProcessTree(*pid);
      endMySQLStartedNow(c);
      return base::fail(admin.error().wrap("prepare Velunor dev host admin files"));
    }
    l.admin = *admin;
    l.share = buildVelunorShareDetails(c.webRoot, l.localURL, l.networkURL, c.shareOverNetwork);
    if (c.shareWorldwide) l.world = worldwide(ctx, c, l.localURL);

    HTTPReadiness last;
    pid_t serverPid = *pid;
    // The second argument allows 12 seconds, `last` keeps the final answer for the failure record,
    // and the callback cuts the wait short once the process is gone.
    auto ready = waitForHTTPReady(l.localURL, std::chrono::seconds(12), &last,
                                  [serverPid] { return processAlive(serverPid); });
    if (!ready) {
      killProcessTree(serverPid);
      // The share may have been started before the wait, and without a server behind it the public
      // address would have nothing to show.
      if (c.shareWorldwide) stopVelunorWorldwideShare(c.projectDir);
      endMySQLStartedNow(c);
      return startFailure(c, l, logPath, last, ready.error().message(),
                          "Velunor started the PHP dev host process, but the preview did not become reachable yet.");
    }
    OJson r = OJson::object();
    r["ok"] = true;
    r["bundleRoot"] = c.bundle.bundleRoot;
    r["projectDir"] = c.projectDir;
    r["webRoot"] = c.webRoot;
    r["pid"] = serverPid;
    r["host"] = host;
    r["port"] = c.port;
    r["localURL"] = l.localURL;
    r["networkURL"] = l.networkURL;
    r["logPath"] = logPath;
    r["statusCode"] = ready->status;
    r["bodyPreview"] = ready->body;
    std::string summary = fmt::format(
        "Started the Velunor PHP dev host for {} at {} and confirmed the preview is responding.", c.webRoot, l.localURL);
    // waitForHTTPReady accepts a 5xx answer, so ok stays true here and the log lines are added as
    // a hint.
    if (ready->status >= 500) {
      // The server is up but the page fails: what PHP logged says why.
      r["errorLogTail"] = logTail(logPath, logStart, 20);
      summary += fmt::format(" The front page answers HTTP {}; the last lines of {} are in errorLogTail.", ready->status,
                             logPath);
    }
    // The last argument selects the start form of the record: it adds the fixed descriptions and
    // the database recommendation and leaves out friendlyLocalURL.
    addVerifiedLinks(ctx, c, l, r, true);
    return ToolResult{r, std::move(summary)};
  }

  // A failed start leaves no MySQL server of its own behind; one that ran before the call stays.
  static void endMySQLStartedNow(Call& c) {
    // The pid is zero when no server was used or when it ran before this call. It is cleared
    // below, so a second call does nothing.
    if (c.mysqlStartedPid <= 0) return;
    stopBundledMySQLRuntime(c.projectDir);
    c.mysqlStartedPid = 0;
    // startFailure may still report this record, so it must no longer say that the server is
    // ready.
    if (c.mysqlRuntime.is_object()) c.mysqlRuntime["ready"] = false;
  }

  // Launches no PHP server. It writes the admin files, builds the addresses for the given port and
  // lets the checks in addVerifiedLinks tell which of them are ready. With no server running the
  // record still has ok set to true.
  base::Result<ToolResult> links(const base::Context& ctx, Call& c) {
    Links l;
    l.localURL = localURL(c);
    // Unlike start, this ignores shareOverNetwork: how a running server was bound is not known
    // here, so the checks decide whether the address works.
    l.networkURL = networkURL(c);
    c.meta = detectProjectDatabaseMeta(c.projectDir, c.meta);
    auto admin = ensureVelunorDevHostArtifacts(c.projectDir, c.webRoot, baseName(c.projectDir), c.meta, c.files.get());
    if (!admin) return base::fail(admin.error().wrap("prepare Velunor dev host admin files"));
    l.admin = *admin;
    l.share = buildVelunorShareDetails(c.webRoot, l.localURL, l.networkURL, c.shareOverNetwork);
    l.world = detectVelunorWorldwideShare(c.projectDir);
    // The request alone enables nothing while the user's switch is off.
    if (c.shareWorldwide && !l.world.Ready && options_.worldwideShareEnabled) l.world.Enabled = true;
    if (wantsBundledMySQL(c) && c.bundle.hasMySQLServerBinary) {
      if (auto rt = ensureBundledMySQLProjectRuntime(ctx, c.bundle.bundleRoot, c.bundle, c.projectDir, false, c.meta)) {
        c.meta = rt->meta;
        c.mysqlRuntime = rt->record;
        // The prepared runtime can change the connection details, so the admin files are written a
        // second time with them. The key survives this because it is read back from the secrets
        // file. If either step fails, the first bundle stays in use.
        if (auto again = ensureVelunorDevHostArtifacts(c.projectDir, c.webRoot, baseName(c.projectDir), c.meta, c.files.get()))
          l.admin = *again;
      }
    }
    OJson r = OJson::object();
    r["ok"] = true;
    r["bundleRoot"] = c.bundle.bundleRoot;
    r["projectDir"] = c.projectDir;
    r["webRoot"] = c.webRoot;
    r["localURL"] = l.localURL;
    r["networkURL"] = l.networkURL;
    addVerifiedLinks(ctx, c, l, r, false);
    return ToolResult{r, "Prepared Velunor preview links for the current PHP project."};
  }

  // The PHP programs are found by their path in the bundle, so servers that run from it for other
  // projects end as well. The worldwide share and the MySQL server are looked up by this project's
  // folder.
  base::Result<ToolResult> stop(const Call& c) {
    bool world = stopVelunorWorldwideShare(c.projectDir);
    OJson stopped = OJson::array();
    for (const char* name : {"php.exe", "ostravin.exe", "ostravin_cmd.exe"}) {
      bool ok = true;
      // The kill stands before "&& ok" so that it runs for each process; in the other order one
      // failure would skip the rest.
      for (pid_t pid : platform::processesRunningProgram(c.bundle.bundleRoot + "/" + name)) ok = killProcessTree(pid) && ok;
      // A program with no running process is listed as stopped too, because ok starts out true.
      if (ok) stopped.push_back(name);
    }
    bool mysql = stopBundledMySQLRuntime(c.projectDir);
    OJson r{{"ok", true},
            {"stopped", stopped},
            {"webRoot", c.webRoot},
            {"bundleRoot", c.bundle.bundleRoot},
            {"worldwideStopped", world},
            {"bundledMySQLStopped", mysql}};
    return ToolResult{r, "Stopped the Velunor dev host processes that were running on this machine."};
  }

  FileAccessPolicy policy_;
  DevWebStackOptions options_;
};

}  // namespace

std::shared_ptr<Tool> NewDevWebStackTool(const FileAccessPolicy& policy, DevWebStackOptions options) {
  return std::make_shared<devWebStackTool>(policy, std::move(options));
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The candidates option is left unset here, so the registered tool looks for the bundle in the
  // usual places. Whether worldwide sharing is allowed comes from the configuration and not from
  // the tool's arguments.
  catalogue.add({"manage_dev_web_stack", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) {
                   return NewDevWebStackTool(s.Policy, {.worldwideShareEnabled = s.Config.WorldwideShareEnabled});
                 }});
}

}  // namespace velunor::tools
