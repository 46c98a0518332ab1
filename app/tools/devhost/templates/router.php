<?php
// Velunor dev host router. The project's database folder ("database/" at the top) and every file
// or folder whose name begins with "." (.env, .git, the log, .velunor-mysql/, the tunnel files)
// are never served; every other request goes on to PHP's own server unchanged.
// The path is judged as the server resolves it: the query cut at the first raw "?", percent-decoded
// once, backslashes as slashes, empty and "." segments dropped; ".." is refused outright.
// parse_url is not used: it reads "//database/..." as a host.
function velunor_devhost_refused(string $uri): bool {
    $path = rawurldecode(explode('?', $uri, 2)[0]);
    $segments = [];
    foreach (preg_split('#[/\\\\]+#', $path) as $segment) {
        if ($segment === '' || $segment === '.') continue;
        if ($segment[0] === '.') return true;
        $segments[] = $segment;
    }
    // Windows matches names without case and drops trailing dots and blanks.
    return $segments && strtolower(rtrim($segments[0], '. ')) === 'database';
}
if (velunor_devhost_refused((string)($_SERVER['REQUEST_URI'] ?? '/'))) {
    http_response_code(403);
    header('Content-Type: text/plain; charset=utf-8');
    echo "Forbidden\n";
    return true;
}
return false;
