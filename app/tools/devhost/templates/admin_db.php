<?php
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
