<!DOCTYPE html>
<html><head><meta charset="utf-8"><title><?= htmlspecialchars($title, ENT_QUOTES, 'UTF-8') ?></title></head>
<body>
<h1>Velunor Dev Host</h1>
<p><?= htmlspecialchars($title, ENT_QUOTES, 'UTF-8') ?> is ready for local PHP development and is previewed through the Velunor dev host.</p>
<p>Web root: <code><?= htmlspecialchars(__DIR__, ENT_QUOTES, 'UTF-8') ?></code></p>
</body></html>
