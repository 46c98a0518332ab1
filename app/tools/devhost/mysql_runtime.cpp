/*
 * Gives a project its own MySQL or MariaDB server, with config, data, log and pid file under the
 * project's .velunor-mysql folder. ensureBundledMySQLProjectRuntime drives the work: it resolves a
 * spec from the project's settings, writes the config, initializes the data directory once, starts
 * the server if asked and has a PHP script prepare the database. Everything after the spec is
 * built from it, so the start arguments, the config and the reported record agree. Stopping works
 * from the project path alone, through the pid file and the running process's arguments.
 */
#include "app/tools/devhost/mysql_runtime.hpp"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <thread>

#include "app/tools/command.hpp"
#include "app/tools/devhost/embedded_text.hpp"
#include "app/tools/devhost/process_table.hpp"
#include "app/tools/devhost/started_here.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

namespace {

// With connections refused at once, 900 ms allows three attempts, at about 0, 350 and 700 ms; a
// fourth would fall past the limit.
constexpr auto kProbe = std::chrono::milliseconds(900);
constexpr auto kStartLimit = std::chrono::seconds(25);
// The installer and the helper script end with the request; these bound them besides.
constexpr auto kInstallLimit = std::chrono::minutes(3);
constexpr auto kScriptLimit = std::chrono::minutes(1);

std::string slashes(std::string_view p) { return base::replaceAll(p, "\\", "/"); }

std::string mysqlDir(const std::string& projectDir) { return projectDir + "/.velunor-mysql"; }

// Trailing slashes go first because the filename of a path such as "/work/shop/" is empty, while
// "/work/shop" gives "shop". The root "/" is kept and yields an empty name, which the sanitizer
// later replaces with its default.
std::string folderName(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s).filename().string();
}

}  // namespace

// The password is left out of this record on purpose of its shape: callers get it through the
// returned meta instead. The ready flag is the caller's finding, not something checked here.
OJson runtimeRecord(const bundledMySQLRuntimeSpec& s, bool ready) {
  return OJson{{"serverPath", s.ServerPath}, {"baseDir", s.BaseDir},     {"installDbExe", s.InstallDBExe},
               {"bundleRoot", s.BundleRoot}, {"dataDir", s.DataDir},     {"configPath", s.ConfigPath},
               {"logPath", s.LogPath},       {"pidPath", s.PidPath},     {"host", s.Host},
               {"port", s.Port},             {"databaseName", s.DatabaseName}, {"username", s.Username},
               {"ready", ready}};
}

// Reduces a folder name to lower-case ASCII letters, digits and underscores: "  My Shop-2! "
// becomes "my_shop2". Characters outside that set are dropped, not replaced, so different names
// can give the same result.
std::string sanitizeBundledMySQLDatabaseName(std::string_view name) {
  std::string t = base::toLowerAscii(base::trim(name));
  std::string out;
  for (char c : t) {
    if (c == ' ') c = '_';
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_') out += c;
  }
  size_t a = out.find_first_not_of('_');
  out = a == std::string::npos ? std::string() : out.substr(a, out.find_last_not_of('_') - a + 1);
  // A name with nothing usable left, such as "___" or "!!!", gets the fixed default, so the result
  // is never empty.
  if (out.empty()) out = "velunor_project";
  if (out.size() > 48) out.resize(48);
  return out;
}

bundledMySQLRuntimeSpec buildBundledMySQLRuntime(const std::string& bundleRoot, const std::string& serverPath,
                                                 const std::string& projectDir, const velunorDatabaseMeta& meta) {
  bundledMySQLRuntimeSpec s;
  s.ServerPath = serverPath;
  s.BundleRoot = bundleRoot;
  // Two levels up from the executable: "/b/mysql/bin/mysqld.exe" gives "/b/mysql".
  s.BaseDir = fs::path(serverPath).parent_path().parent_path().string();
  // The first installer found wins. If neither exists InstallDBExe stays empty, which makes
  // bundledMySQLInstallArgs fall back to the server's own initialization.
  for (const auto& name : {"mariadb-install-db.exe", "mysql_install_db.exe"}) {
    std::string p = s.BaseDir + "/bin/" + name;
    if (platform::fileExists(p)) {
      s.InstallDBExe = p;
      break;
    }
  }
  std::string dir = mysqlDir(projectDir);
  s.DataDir = dir + "/data";
  s.ConfigPath = dir + "/my.ini";
  s.LogPath = dir + "/logs/mysqld.log";
  s.PidPath = dir + "/mysqld.pid";
  s.Host = "127.0.0.1";
  // The range is checked before the cast, so the value always fits an int. Both 0 and 70000 fall
  // back to 3307.
  s.Port = meta.MySQLPort > 0 && meta.MySQLPort <= 65535 ? static_cast<int>(meta.MySQLPort) : 3307;
  // A configured name is only trimmed and otherwise used as given; sanitizing applies just to the
  // name derived from the project folder.
  s.DatabaseName = base::trim(meta.MySQLDatabase);
  if (s.DatabaseName.empty()) s.DatabaseName = sanitizeBundledMySQLDatabaseName(folderName(projectDir));
  s.Username = base::trim(meta.MySQLUsername);
  if (s.Username.empty()) s.Username = "root";
  s.Password = meta.MySQLPassword;
  return s;
}

// Paths are written with forward slashes because a backslash starts an escape sequence in MySQL
// option files: the "\n" in "C:\new" would be read as a line break.
std::string renderBundledMySQLConfig(const bundledMySQLRuntimeSpec& s) {
  return fmt::format(
      "[mysqld]\nport={}\nbasedir={}\ndatadir={}\npid-file={}\nlog-error={}\nbind-address={}\nskip-name-resolve\n"
      "character-set-server=utf8mb4\ncollation-server=utf8mb4_unicode_ci\n",
      s.Port, slashes(s.BaseDir), slashes(s.DataDir), slashes(s.PidPath), slashes(s.LogPath), s.Host);
}

std::vector<std::string> bundledMySQLInstallArgs(const bundledMySQLRuntimeSpec& s) {
  // The password never goes on a command line: the helper script sets it over the connection.
  if (!s.InstallDBExe.empty()) return {s.InstallDBExe, "--datadir=" + s.DataDir, fmt::format("--port={}", s.Port)};
  // MySQL accepts --defaults-file only as the first option, so it must stay directly after the
  // executable. --initialize-insecure creates the root account with an empty password.
  return {s.ServerPath, "--defaults-file=" + s.ConfigPath, "--initialize-insecure", "--datadir=" + s.DataDir,
          "--console"};
}

// The --datadir argument doubles as the server's identity: stopBundledMySQLRuntime looks for
// exactly this text among the process's arguments. Changing its form here without changing it
// there would make stop refuse to kill the server.
std::vector<std::string> bundledMySQLStartArgs(const bundledMySQLRuntimeSpec& s) {
  return {s.ServerPath,
          "--defaults-file=" + s.ConfigPath,
          "--basedir=" + s.BaseDir,
          "--datadir=" + s.DataDir,
          fmt::format("--port={}", s.Port),
          "--pid-file=" + s.PidPath,
          "--log-error=" + s.LogPath,
          "--bind-address=" + s.Host,
          "--console"};
}

std::string bundledMySQLDatabaseScript(const bundledMySQLRuntimeSpec& s) {
  // Backticks are removed so the name cannot end its own quoting: "my`db" becomes "`mydb`". The
  // quoted identifier is then encoded again as a PHP string literal.
  std::string dbIdent = "`" + base::replaceAll(s.DatabaseName, "`", "") + "`";
  return "<?php\n$host = " + phpStringLiteral(s.Host) + ";\n$port = " + std::to_string(s.Port) +
         ";\n$user = " + phpStringLiteral(s.Username) + ";\n$pass = " + phpStringLiteral(s.Password) +
         ";\n$dbIdent = " + phpStringLiteral(dbIdent) + ";\n" + std::string(embedded::devhost::mysql_database_php());
}

// Makes at least one attempt when the limit is positive. A single connect may take 1200 ms, so the
// call can outlast a shorter limit.
base::Result<> waitForTCPPort(const std::string& host, int port, std::chrono::milliseconds limit) {
  std::string addr = host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool tried = false;
  while (std::chrono::steady_clock::now() < deadline) {
    tried = true;
    if (platform::canConnectTCP(host, port, std::chrono::milliseconds(1200))) return {};
    // Gives up now if the next pause would reach the deadline, since no attempt could follow it.
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(350) >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
  }
  if (!tried) return base::fail("timed out waiting for " + addr);
  return base::fail(fmt::format("dial tcp {}: connection refused", addr), base::ErrorKind::Unavailable);
}

// Runs the installer once per project, with the marker file's existence as the record of success.
// The config must already be on disk, because the server's own initialization reads it.
base::Result<> initializeBundledMySQLIfNeeded(const base::Context& ctx, const bundledMySQLRuntimeSpec& s) {
  std::string marker = fs::path(s.ConfigPath).parent_path().string() + "/.initialized";
  if (platform::fileExists(marker)) return {};
  CommandRun run = runHiddenCommand(ctx, bundledMySQLInstallArgs(s), fs::path(s.ConfigPath).parent_path().string(),
                                    kInstallLimit);
  if (run.failed)
    return base::fail(base::Error(run.reason).rewrap(
        fmt::format("initialize bundled MySQL data directory: {} ({})", run.reason, base::trim(run.output))));
  // Written only after the installer succeeded, so a failed run is tried again on the next call.
  // The time inside is not read here.
  if (auto r = platform::writeFileAtomic(marker, base::formatRFC3339(base::Time::now()), 0644); !r)
    return base::fail(r.error().wrap("write bundled MySQL initialization marker"));
  return {};
}

// Returns the new server's pid, or 0 when something already answers on the port and nothing was
// started.
base::Result<pid_t> startBundledMySQLIfNeeded(const base::Context&, const bundledMySQLRuntimeSpec& s) {
  if (waitForTCPPort(s.Host, s.Port, kProbe)) return 0;
  // Opening the log first creates it if needed and reports an unusable path before any process is
  // launched.
  if (auto fd = platform::openPath(s.LogPath, O_WRONLY | O_APPEND | O_CREAT, 0644); !fd)
    return base::fail(fd.error().wrap("open bundled MySQL log"));
  platform::ProcessOptions o;
  o.argv = bundledMySQLStartArgs(s);
  o.dir = fs::path(s.ConfigPath).parent_path().string();
  o.out = platform::Output::file(s.LogPath, true);
  o.err = platform::Output::sameAsStdout();
  auto pid = platform::startDetached(std::move(o));
  if (!pid) return base::fail(pid.error().wrap("start bundled MySQL server"));
  rememberDevHostServerStartedHere(*pid, s.PidPath);
  // The port is polled while the server lives; one that exits early fails at once.
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  base::Result<> ready = base::fail("server exited");
  while (std::chrono::steady_clock::now() < deadline) {
    ready = waitForTCPPort(s.Host, s.Port, std::chrono::milliseconds(1500));
    // Liveness is checked after the port attempts, so a server that died costs at most one round
    // of about 1.5 seconds of refused connections, not the whole start limit.
    if (ready || !processAlive(*pid)) break;
  }
  if (!ready) {
    killProcessTree(*pid);
    return base::fail(ready.error().wrap("bundled MySQL server did not become ready"));
  }
  return *pid;
}

base::Result<> ensureBundledMySQLDatabase(const base::Context& ctx, const bundledMySQLRuntimeSpec& s,
                                          const std::string& phpExe) {
  std::string dir = fs::path(s.ConfigPath).parent_path().string();
  // The script contains the database password in clear text, hence mode 0600 and the guard below,
  // which deletes it on every return from here on.
  auto script = platform::createExclusiveFile(dir, "velunor-mysql-*.php", bundledMySQLDatabaseScript(s), 0600);
  if (!script) return base::fail(script.error().wrap("write bundled MySQL helper script"));
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } remove{*script};
  CommandRun run = runHiddenCommand(ctx, {phpExe, *script}, dir, kScriptLimit);
  std::string out = base::trim(run.output);
  if (run.failed) return base::fail(fmt::format("create bundled MySQL database: {} ({})", run.reason, out));
  // A run that did not fail must still print "ok", in any letter case, to count as success.
  if (!base::contains(base::toLowerAscii(out), "ok"))
    return base::fail("bundled MySQL database helper returned an unexpected response: " + out);
  return {};
}

base::Result<BundledMySQLRuntime> ensureBundledMySQLProjectRuntime(const base::Context& ctx, const std::string& bundleRoot,
                                                                  const DevHostBundle& bundle,
                                                                  const std::string& projectDir, bool start,
                                                                  const velunorDatabaseMeta& meta) {
  std::string server = base::trim(bundle.mysqlServerPath);
  if (server.empty()) return base::fail("no bundled mysqld.exe runtime was found");
  std::string php = bundleRoot + "/php.exe";
  if (!platform::fileExists(php))
    return base::fail(base::errnoError("stat", php, errno).wrap("php.exe is required alongside the bundled MySQL runtime"));
  auto spec = buildBundledMySQLRuntime(bundleRoot, server, projectDir, meta);
  if (auto r = platform::makeDirs(spec.DataDir, 0755); !r)
    return base::fail(r.error().wrap("create bundled MySQL data directory"));
  if (auto r = platform::makeDirs(fs::path(spec.LogPath).parent_path().string(), 0755); !r)
    return base::fail(r.error().wrap("create bundled MySQL log directory"));
  // Rewritten on every call, so a changed port reaches the config, and placed before
  // initialization, which may read it.
  if (auto r = platform::writeFileAtomic(spec.ConfigPath, renderBundledMySQLConfig(spec), 0644); !r)
    return base::fail(r.error().wrap("write bundled MySQL config"));
  if (auto r = initializeBundledMySQLIfNeeded(ctx, spec); !r) return std::unexpected(r.error());
  // Without the start flag a silent port is no error: the call succeeds with ready false and skips
  // the database step.
  bool ready = static_cast<bool>(waitForTCPPort(spec.Host, spec.Port, kProbe));
  pid_t startedPid = 0;
  if (start && !ready) {
    auto started = startBundledMySQLIfNeeded(ctx, spec);
    if (!started) return std::unexpected(started.error());
    // Stays 0 if another server took the port since the probe; the cleanup below then leaves that
    // server running.
    startedPid = *started;
    ready = true;
  }
  if (ready) {
    if (auto r = ensureBundledMySQLDatabase(ctx, spec, php); !r) {
      // A server this call started is not left behind by the failed call.
      if (startedPid > 0) stopBundledMySQLRuntime(projectDir);
      return std::unexpected(r.error());
    }
  }
  BundledMySQLRuntime out;
  out.startedPid = startedPid;
  out.record = runtimeRecord(spec, ready);
  // The meta carries the resolved values, not the input: a port given as 0 comes back as 3307 and
  // an empty user name as "root".
  out.meta.Engine = "mysql";
  out.meta.MySQLHost = spec.Host;
  out.meta.MySQLPort = spec.Port;
  out.meta.MySQLDatabase = spec.DatabaseName;
  out.meta.MySQLUsername = spec.Username;
  out.meta.MySQLPassword = spec.Password;
  return out;
}

// Returns true if the server was stopped or its recorded process was already gone, false if there
// was no usable pid file, the pid belongs to another process or the kill failed. The project path
// must be spelled as it was at start, since the data directory is compared as text.
bool stopBundledMySQLRuntime(const std::string& projectDir) {
  std::string dir = mysqlDir(projectDir);
  std::string pidPath = dir + "/mysqld.pid";
  auto text = platform::readFile(pidPath);
  if (!text) return false;
  pid_t pid = parsePidText(*text);
  std::error_code ec;
  if (pid <= 0) {
    fs::remove(pidPath, ec);
    return false;
  }
  if (!processAlive(pid)) {
    fs::remove(pidPath, ec);
    return true;
  }
  // Only this project's server: a recycled pid may name anything else by now.
  bool ours = false;
  for (const auto& a : processArguments(pid))
    if (a == "--datadir=" + dir + "/data") ours = true;
  if (!ours) {
    fs::remove(pidPath, ec);
    return false;
  }
  // A failed kill leaves the pid file in place, so a later call can still find the server.
  if (!killProcessTree(pid)) return false;
  platform::awaitTerminated(pid, std::chrono::seconds(10));
  fs::remove(pidPath, ec);
  return true;
}

}  // namespace velunor::tools
