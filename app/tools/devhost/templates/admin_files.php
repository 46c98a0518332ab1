require __DIR__ . '/common.php';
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
