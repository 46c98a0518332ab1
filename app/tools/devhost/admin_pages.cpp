#include "app/tools/devhost/admin_pages.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <re2/re2.h>

#include "app/tools/args.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

namespace {

std::string withKey(std::string_view base, std::string_view path, const std::string& key) {
  std::string url = joinURLPath(base, path);
  if (url.empty()) return url;
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "adminKey=" + key;
}

std::string baseName(std::string_view p) {
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s).filename().string();
}

// The key kept in the secrets file, when it is one of ours.
std::string readAdminKey(const std::string& secretsPath) {
  auto text = platform::readFile(secretsPath);
  if (!text) return {};
  std::string key;
  static const re2::RE2 pattern(R"('adminKey' => '([0-9a-f]{32,})')");
  if (re2::RE2::PartialMatch(*text, pattern, &key)) return key;
  return {};
}

base::Result<> writeFile(const std::string& path, std::string_view data, mode_t mode) {
  auto r = platform::writeFileAtomic(path, data, mode);
  if (!r) return r;
  return {};
}

}  // namespace

std::string velunorDevHostAdminBundle::LocalAdminURL(std::string_view base) const { return withKey(base, AdminPath, AdminKey); }
std::string velunorDevHostAdminBundle::NetworkAdminURL(std::string_view base) const { return withKey(base, AdminPath, AdminKey); }
std::string velunorDevHostAdminBundle::LocalDatabaseURL(std::string_view base) const {
  return withKey(base, DatabasePathUI, AdminKey);
}
std::string velunorDevHostAdminBundle::NetworkDatabaseURL(std::string_view base) const {
  return withKey(base, DatabasePathUI, AdminKey);
}
std::string velunorDevHostAdminBundle::LocalFileManagerURL(std::string_view base) const {
  return withKey(base, FileManagerUI, AdminKey);
}
std::string velunorDevHostAdminBundle::NetworkFileManagerURL(std::string_view base) const {
  return withKey(base, FileManagerUI, AdminKey);
}

std::string velunorDevHostAdminBundle::DatabaseDescription() const {
  if (DatabaseEngine == "sqlite-local" && !base::isBlank(DatabasePath))
    return fmt::format(
        "Velunor prepared a built-in SQLite database for this project at {}, and the Velunor Dev Admin page "
        "includes a simple browser for its tables.",
        DatabasePath);
  if (DatabaseEngine == "mysql" && !base::isBlank(DatabaseName))
    return fmt::format(
        "Velunor prepared MySQL database browsing for {} on {}, and the Velunor Dev Admin page can inspect "
        "tables and lightweight row edits through the saved connection.",
        DatabaseName, base::isBlank(DatabaseHost) ? std::string("the configured host") : DatabaseHost);
  return "Velunor Dev Admin includes database details for this hosted project.";
}

OJson toJson(const velunorDevHostAdminBundle& b) {
  OJson j = OJson::object();
  j["adminPath"] = b.AdminPath;
  j["databasePathUi"] = b.DatabasePathUI;
  j["fileManagerUi"] = b.FileManagerUI;
  j["sharePath"] = b.SharePath;
  j["databasePath"] = b.DatabasePath;
  j["databaseEngine"] = b.DatabaseEngine;
  if (!b.DatabaseHost.empty()) j["databaseHost"] = b.DatabaseHost;
  if (!b.DatabaseName.empty()) j["databaseName"] = b.DatabaseName;
  if (!b.DatabaseUser.empty()) j["databaseUser"] = b.DatabaseUser;
  j["adminKey"] = b.AdminKey;
  return j;
}

velunorDatabaseMeta velunorDatabaseMetaFromArgs(const std::string& projectDir, const OJson& args) {
  velunorDatabaseMeta m;
  std::string engine = base::toLowerAscii(base::trim(textArg(args, "databaseEngine")));
  if (engine.empty() || engine == "sqlite" || engine == "sqlite-local") {
    std::string name = base::trim(textArg(args, "databaseName"));
    if (name.empty()) name = "velunor.sqlite";
    if (fs::path(name).extension().empty()) name += ".sqlite";
    // Only the base name: the file always lies in the project's database folder.
    std::string base = baseName(base::replaceAll(name, "\\", "/"));
    if (base.empty() || base == "." || base == "..") base = "velunor.sqlite";
    m.Engine = "sqlite-local";
    m.SQLitePath = projectDir + "/database/" + base;
    return m;
  }
  if (engine == "mysql") {
    m.Engine = "mysql";
    m.MySQLHost = base::trim(textArg(args, "mysqlHost"));
    m.MySQLDatabase = base::trim(textArg(args, "mysqlDatabase"));
    m.MySQLUsername = base::trim(textArg(args, "mysqlUsername"));
    m.MySQLPort = truncatedInt(argValue(args, "mysqlPort")).value_or(3306);
    m.MySQLPassword = textArg(args, "mysqlPassword");
    return m;
  }
  m.Engine = "sqlite-local";
  return m;
}

std::string detectProjectSQLitePath(const std::string& projectDir) {
  std::vector<std::string> candidates{projectDir + "/database/velunor.sqlite"};
  std::vector<std::string> others;
  std::error_code ec;
  for (fs::directory_iterator it(projectDir + "/database", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".sqlite") others.push_back(it->path().string());
  }
  std::sort(others.begin(), others.end());
  candidates.insert(candidates.end(), others.begin(), others.end());
  for (const auto& c : candidates)
    if (!base::isBlank(c) && fs::exists(c, ec)) return c;
  return {};
}

velunorDatabaseMeta detectProjectDatabaseMeta(const std::string& projectDir, velunorDatabaseMeta meta) {
  if (meta.Engine == "mysql") return meta;
  if (meta.SQLitePath.empty()) meta.SQLitePath = detectProjectSQLitePath(projectDir);
  if (meta.Engine.empty()) meta.Engine = "sqlite-local";
  return meta;
}

std::string joinURLPath(std::string_view baseIn, std::string_view path) {
  std::string base = base::trim(baseIn);
  if (base.empty()) return {};
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (path.empty()) return base;
  if (path.front() != '/') return base + "/" + std::string(path);
  return base + std::string(path);
}

std::string phpStringLiteral(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

base::Result<velunorDevHostAdminBundle> ensureVelunorDevHostArtifacts(const std::string& projectDir,
                                                                      const std::string& webRoot,
                                                                      const std::string& titleIn,
                                                                      const velunorDatabaseMeta& meta) {
  std::string title = base::isBlank(titleIn) ? baseName(projectDir) : titleIn;
  std::string adminDir = webRoot + "/velunor-admin";
  if (auto r = platform::makeDirs(adminDir, 0755); !r) return std::unexpected(r.error());
  if (auto r = platform::makeDirs(webRoot + "/s", 0755); !r) return std::unexpected(r.error());

  OJson project = OJson::object();  // keys in sorted order
  project["createdAt"] = base::formatRFC3339(base::Time::now());
  project["databaseEngine"] = meta.Engine;
  project["databasePath"] = meta.SQLitePath;
  project["mysqlDatabase"] = meta.MySQLDatabase;
  project["mysqlHost"] = meta.MySQLHost;
  project["mysqlPort"] = meta.MySQLPort;
  project["mysqlUsername"] = meta.MySQLUsername;
  project["projectDir"] = projectDir;
  project["title"] = title;
  project["webRoot"] = webRoot;
  if (auto r = writeFile(adminDir + "/project.json", base::json::writeIndented(project), 0644); !r)
    return std::unexpected(r.error());

  // The secrets live in a PHP file that only returns them: served, it prints nothing.
  std::string secretsPath = adminDir + "/secrets.php";
  std::string key = readAdminKey(secretsPath);
  if (key.empty()) {
    auto bytes = base::crypto::randomBytes(16);
    if (!bytes) return std::unexpected(bytes.error());
    key = base::crypto::hex(*bytes);
  }
  std::string secrets = "<?php\nreturn ['adminKey' => " + phpStringLiteral(key) +
                        ", 'mysqlPassword' => " + phpStringLiteral(meta.MySQLPassword) + "];\n";
  if (auto r = writeFile(secretsPath, secrets, 0600); !r) return std::unexpected(r.error());
  if (auto r = writeFile(adminDir + "/common.php", adminCommonScript(), 0644); !r) return std::unexpected(r.error());
  if (auto r = writeFile(adminDir + "/index.php", adminIndexPage(title), 0644); !r) return std::unexpected(r.error());
  if (auto r = writeFile(adminDir + "/files.php", adminFilesPage(title), 0644); !r) return std::unexpected(r.error());
  if (auto r = writeFile(adminDir + "/db.php", adminDatabasePage(), 0644); !r) return std::unexpected(r.error());

  velunorDevHostAdminBundle b;
  b.AdminPath = "/velunor-admin/";
  b.DatabasePathUI = "/velunor-admin/db.php";
  b.FileManagerUI = "/velunor-admin/files.php";
  b.SharePath = "/s/";
  b.DatabasePath = meta.SQLitePath;
  b.DatabaseEngine = meta.Engine;
  b.DatabaseHost = meta.MySQLHost;
  b.DatabaseName = meta.MySQLDatabase;
  b.DatabaseUser = meta.MySQLUsername;
  b.AdminKey = key;
  return b;
}

// What every page shares: the project record, the secrets, the key check and the escapes.
std::string adminCommonScript() {
  return R"PHP(<?php
// Shared by the admin pages; prints nothing when requested itself.
function velunor_project(string $defaultTitle): array {
    $root = dirname(__DIR__);
    $p = ['title' => $defaultTitle, 'projectDir' => $root, 'webRoot' => $root, 'databaseEngine' => 'sqlite-local',
          'databasePath' => '', 'mysqlHost' => '', 'mysqlPort' => 3306, 'mysqlDatabase' => '', 'mysqlUsername' => ''];
    $text = @file_get_contents(__DIR__ . '/project.json');
    $data = is_string($text) ? json_decode($text, true) : null;
    if (is_array($data)) {
        foreach ($p as $k => $v) {
            if (array_key_exists($k, $data) && (is_string($data[$k]) || is_int($data[$k]))) $p[$k] = $data[$k];
        }
    }
    return $p;
}
function velunor_secret(string $name): string {
    static $secrets = null;
    if ($secrets === null) {
        $s = @include __DIR__ . '/secrets.php';
        $secrets = is_array($s) ? $s : [];
    }
    return isset($secrets[$name]) && is_string($secrets[$name]) ? $secrets[$name] : '';
}
function velunor_require_key(): void {
    $given = $_GET['adminKey'] ?? ($_POST['adminKey'] ?? '');
    $want = velunor_secret('adminKey');
    if (!is_string($given) || $want === '' || !hash_equals($want, $given)) {
        http_response_code(403);
        header('Content-Type: text/plain; charset=utf-8');
        echo "Velunor admin pages need the project's admin key.\n";
        exit;
    }
}
function h($v): string { return htmlspecialchars((string)$v, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8'); }
// A link to an admin page that carries the key on.
function velunor_url(string $page, array $params = []): string {
    $params = ['adminKey' => velunor_secret('adminKey')] + $params;
    return $page . '?' . http_build_query($params);
}
function velunor_head(string $title): void {
    echo "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" . h($title) . "</title>";
    echo "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:4px}</style></head><body>\n";
}
)PHP";
}

std::string adminIndexPage(std::string_view title) {
  return "<?php\n$defaultTitle = " + phpStringLiteral(title) + ";\n" + R"PHP(require __DIR__ . '/common.php';
velunor_require_key();
$p = velunor_project($defaultTitle);
$isMy = $p['databaseEngine'] === 'mysql';
if ($isMy) {
    $target = ($p['mysqlHost'] !== '' ? $p['mysqlHost'] : 'localhost') . ':' . (int)$p['mysqlPort'] . '/' .
        ($p['mysqlDatabase'] !== '' ? $p['mysqlDatabase'] : 'database');
} else {
    $target = $p['databasePath'] !== '' ? $p['databasePath'] : 'No local database file was prepared.';
}
velunor_head('Velunor Dev Admin');
?>
<h1>Velunor Dev Admin</h1>
<h2><?= h($p['title']) ?></h2>
<table>
<tr><th>Project folder</th><td><?= h($p['projectDir']) ?></td></tr>
<tr><th>Web root</th><td><?= h($p['webRoot']) ?></td></tr>
<tr><th>Database engine</th><td><?= h($p['databaseEngine']) ?></td></tr>
<tr><th>Database target</th><td><?= h($target) ?></td></tr>
</table>
<h3>Quick links</h3>
<ul>
<li><a href="../">Site preview</a></li>
<li><a href="<?= h(velunor_url('db.php')) ?>">Database</a></li>
<li><a href="<?= h(velunor_url('files.php')) ?>">Files</a></li>
</ul>
<h3>Access details</h3>
<table>
<tr><th>Database user</th><td><?= h($p['mysqlUsername'] !== '' ? $p['mysqlUsername'] : 'n/a') ?></td></tr>
<tr><th>Database password</th><td><?= velunor_secret('mysqlPassword') !== '' ? 'set' : 'not set' ?></td></tr>
<tr><th>Database host</th><td><?= h($isMy ? ($p['mysqlHost'] !== '' ? $p['mysqlHost'] : 'localhost') : 'local sqlite') ?></td></tr>
<tr><th>Database name</th><td><?= h($isMy ? $p['mysqlDatabase'] : basename((string)$p['databasePath'])) ?></td></tr>
</table>
</body></html>
)PHP";
}

std::string adminDatabasePage() {
  return R"PHP(<?php
$defaultTitle = 'Velunor Database Details';
require __DIR__ . '/common.php';
velunor_require_key();
$p = velunor_project($defaultTitle);
$isMy = $p['databaseEngine'] === 'mysql';
function qi(string $name, bool $isMy): string {
    $q = $isMy ? '`' : '"';
    return $q . str_replace($q, $q . $q, $name) . $q;
}
$notice = ''; $error = ''; $tables = []; $table = ''; $columns = []; $pk = ''; $rows = []; $editing = null;
try {
    if ($isMy) {
        if ($p['mysqlHost'] === '' || $p['mysqlDatabase'] === '' || $p['mysqlUsername'] === '') {
            throw new RuntimeException('MySQL mode is selected, but the host, database, or username details are missing.');
        }
        $dsn = 'mysql:host=' . $p['mysqlHost'] . ';port=' . (int)$p['mysqlPort'] . ';dbname=' . $p['mysqlDatabase'] . ';charset=utf8mb4';
        $pdo = new PDO($dsn, $p['mysqlUsername'], velunor_secret('mysqlPassword'));
    } else {
        if ($p['databasePath'] === '' || !is_file($p['databasePath'])) {
            throw new RuntimeException('No database connection could be prepared yet.');
        }
        $pdo = new PDO('sqlite:' . $p['databasePath']);
    }
    $pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
    $pdo->setAttribute(PDO::ATTR_DEFAULT_FETCH_MODE, PDO::FETCH_ASSOC);
    $list = $isMy ? 'SHOW TABLES' : "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
    foreach ($pdo->query($list)->fetchAll(PDO::FETCH_NUM) as $r) $tables[] = (string)$r[0];
    $want = $_GET['table'] ?? '';
    if (is_string($want) && in_array($want, $tables, true)) {
        $table = $want;
        if ($isMy) {
            foreach ($pdo->query('SHOW COLUMNS FROM ' . qi($table, true))->fetchAll() as $c) $columns[] = (string)$c['Field'];
            foreach ($pdo->query('SHOW KEYS FROM ' . qi($table, true))->fetchAll() as $k) {
                if ($k['Key_name'] === 'PRIMARY' && (int)$k['Seq_in_index'] === 1) { $pk = (string)$k['Column_name']; break; }
            }
        } else {
            foreach ($pdo->query('PRAGMA table_info(' . qi($table, false) . ')')->fetchAll() as $c) {
                $columns[] = (string)$c['name'];
                if ((int)$c['pk'] === 1) $pk = (string)$c['name'];
            }
        }
        if ($_SERVER['REQUEST_METHOD'] === 'POST') {
            $mode = $_POST['mode'] ?? '';
            $postedPk = $_POST['pk'] ?? null;
            if ($mode === 'delete' && $pk !== '' && is_string($postedPk)) {
                $st = $pdo->prepare('DELETE FROM ' . qi($table, $isMy) . ' WHERE ' . qi($pk, $isMy) . ' = ?');
                $st->execute([$postedPk]);
                $notice = 'Row deleted successfully.';
            } elseif ($mode === 'save' && isset($_POST['row']) && is_array($_POST['row']) && count($_POST['row']) > 0) {
                $row = [];
                foreach ($_POST['row'] as $name => $value) {
                    if (in_array((string)$name, $columns, true) && !is_array($value)) $row[(string)$name] = (string)$value;
                }
                if ($pk !== '' && is_string($postedPk) && $postedPk !== '') {
                    $sets = []; $values = [];
                    foreach ($row as $name => $value) {
                        if ($name === $pk) continue;
                        $sets[] = qi($name, $isMy) . ' = ?';
                        $values[] = $value;
                    }
                    if ($sets) {
                        $values[] = $postedPk;
                        $st = $pdo->prepare('UPDATE ' . qi($table, $isMy) . ' SET ' . implode(', ', $sets) . ' WHERE ' . qi($pk, $isMy) . ' = ?');
                        $st->execute($values);
                    }
                    $notice = 'Row updated successfully.';
                } elseif ($row) {
                    $names = array_map(fn($n) => qi($n, $isMy), array_keys($row));
                    $marks = implode(', ', array_fill(0, count($row), '?'));
                    $st = $pdo->prepare('INSERT INTO ' . qi($table, $isMy) . ' (' . implode(', ', $names) . ') VALUES (' . $marks . ')');
                    $st->execute(array_values($row));
                    $notice = 'Row inserted successfully.';
                }
            }
        }
        $rows = $pdo->query('SELECT * FROM ' . qi($table, $isMy) . ' LIMIT 50')->fetchAll();
        if (($_GET['mode'] ?? '') === 'edit' && $pk !== '' && isset($_GET['pk'])) {
            foreach ($rows as $r) {
                if ((string)$r[$pk] === (string)$_GET['pk']) { $editing = $r; break; }
            }
        }
    }
} catch (Throwable $e) {
    $error = $e->getMessage();
}
velunor_head('Velunor Database Details');
?>
<h1>Velunor Database Details</h1>
<p><a href="<?= h(velunor_url('index.php')) ?>">Dev Admin</a></p>
<?php if ($notice !== ''): ?><p class="notice"><?= h($notice) ?></p><?php endif; ?>
<?php if ($error !== ''): ?><p class="error">Database read error: <?= h($error) ?></p><?php endif; ?>
<h2>Tables</h2>
<ul>
<?php foreach ($tables as $t): ?><li><a href="<?= h(velunor_url('db.php', ['table' => $t])) ?>"><?= h($t) ?></a></li>
<?php endforeach; ?>
</ul>
<?php if ($table !== ''): ?>
<h2><?= h($table) ?></h2>
<table>
<tr><?php foreach ($columns as $c): ?><th><?= h($c) ?></th><?php endforeach; ?><th>Actions</th></tr>
<?php foreach ($rows as $r): ?>
<tr><?php foreach ($columns as $c): ?><td><?= h($r[$c] ?? '') ?></td><?php endforeach; ?>
<td><?php if ($pk !== '' && isset($r[$pk])): ?>
<a href="<?= h(velunor_url('db.php', ['table' => $table, 'mode' => 'edit', 'pk' => (string)$r[$pk]])) ?>">Edit</a>
<form method="post" action="<?= h(velunor_url('db.php', ['table' => $table])) ?>" style="display:inline">
<input type="hidden" name="adminKey" value="<?= h(velunor_secret('adminKey')) ?>">
<input type="hidden" name="mode" value="delete"><input type="hidden" name="pk" value="<?= h($r[$pk]) ?>">
<button type="submit">Delete</button></form>
<?php else: ?>No primary key<?php endif; ?></td></tr>
<?php endforeach; ?>
</table>
<h3><?= $editing !== null ? 'Edit row' : 'Insert row' ?></h3>
<form method="post" action="<?= h(velunor_url('db.php', ['table' => $table])) ?>">
<input type="hidden" name="adminKey" value="<?= h(velunor_secret('adminKey')) ?>">
<input type="hidden" name="mode" value="save">
<?php if ($editing !== null): ?><input type="hidden" name="pk" value="<?= h($editing[$pk]) ?>"><?php endif; ?>
<?php foreach ($columns as $c): ?>
<label><?= h($c) ?> <input name="row[<?= h($c) ?>]" value="<?= h($editing[$c] ?? '') ?>"></label><br>
<?php endforeach; ?>
<button type="submit">Save</button>
</form>
<?php endif; ?>
</body></html>
)PHP";
}

std::string adminFilesPage(std::string_view title) {
  return "<?php\n$defaultTitle = " + phpStringLiteral(title) + ";\n" + R"PHP(require __DIR__ . '/common.php';
velunor_require_key();
$p = velunor_project($defaultTitle);
$root = realpath((string)$p['projectDir']);
if ($root === false) $root = realpath(dirname(__DIR__));
// Below the root by whole path components: "proj2" is not inside "proj".
function velunor_within(string $path, string $root, bool $allowRoot): bool {
    if ($path === $root) return $allowRoot;
    $prefix = rtrim($root, '/') . '/';
    return strncmp($path, $prefix, strlen($prefix)) === 0;
}
function velunor_rel($raw): string {
    return is_string($raw) ? ltrim(str_replace('\\', '/', $raw), '/') : '';
}
$notice = ''; $current = $root; $openFile = null; $openText = '';
$rel = velunor_rel($_GET['path'] ?? '');
if ($rel !== '') {
    $cand = realpath($root . '/' . $rel);
    if ($cand !== false && is_dir($cand) && velunor_within($cand, $root, true)) $current = $cand;
}
if ($_SERVER['REQUEST_METHOD'] === 'POST' && isset($_POST['file'], $_POST['content']) && is_string($_POST['content'])) {
    $target = realpath($root . '/' . velunor_rel($_POST['file']));
    if ($target === false || !is_file($target) || !velunor_within($target, $root, false)) {
        $notice = 'Velunor blocked that file edit because it falls outside this project.';
    } elseif (@file_put_contents($target, $_POST['content']) === false) {
        $notice = 'Velunor could not save that file.';
    } else {
        $notice = 'File saved successfully.';
        $current = dirname($target);
    }
}
if (isset($_GET['file'])) {
    $target = realpath($root . '/' . velunor_rel($_GET['file']));
    if ($target !== false && is_file($target) && velunor_within($target, $root, false) && filesize($target) <= 524288) {
        $openFile = substr($target, strlen(rtrim($root, '/')) + 1);
        $openText = (string)file_get_contents($target);
        $current = dirname($target);
    }
}
$currentRel = $current === $root ? '' : substr($current, strlen(rtrim($root, '/')) + 1);
velunor_head('Velunor File Manager');
?>
<h1>Velunor File Manager</h1>
<h2><?= h($p['title']) ?></h2>
<p><a href="<?= h(velunor_url('index.php')) ?>">Dev Admin</a></p>
<?php if ($notice !== ''): ?><p class="notice"><?= h($notice) ?></p><?php endif; ?>
<p>Folder: <?= h($current) ?></p>
<ul>
<?php if ($current !== $root): ?><li><a href="<?= h(velunor_url('files.php', ['path' => dirname($currentRel) === '.' ? '' : dirname($currentRel)])) ?>">.. (parent)</a></li><?php endif; ?>
<?php
$names = @scandir($current) ?: [];
foreach ($names as $n) {
    if ($n === '.' || $n === '..') continue;
    $relPath = ltrim($currentRel . '/' . $n, '/');
    if (is_dir($current . '/' . $n)) {
        echo '<li><a href="' . h(velunor_url('files.php', ['path' => $relPath])) . '">' . h($n) . "/</a></li>\n";
    } else {
        echo '<li><a href="' . h(velunor_url('files.php', ['file' => $relPath])) . '">' . h($n) . "</a></li>\n";
    }
}
?>
</ul>
<?php if ($openFile !== null): ?>
<h3><?= h($openFile) ?></h3>
<form method="post" action="<?= h(velunor_url('files.php')) ?>">
<input type="hidden" name="adminKey" value="<?= h(velunor_secret('adminKey')) ?>">
<input type="hidden" name="file" value="<?= h($openFile) ?>">
<textarea name="content" rows="30" cols="100"><?= h($openText) ?></textarea><br>
<button type="submit">Save</button>
</form>
<?php endif; ?>
</body></html>
)PHP";
}

}  // namespace velunor::tools
