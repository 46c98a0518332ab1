<?php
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
