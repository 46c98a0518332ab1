require __DIR__ . '/common.php';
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
