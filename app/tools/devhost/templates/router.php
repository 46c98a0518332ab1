<?php
// Velunor dev host router. The project's database folder ("database/" at the top, or wherever it
// lies below the web root) and every file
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
// The project's database folder wherever it lies below the web root, by real paths: the target,
// or its deepest part that exists, inside VELUNOR_DEVHOST_PRIVATE (a web root inside it included).
function velunor_devhost_private(string $uri): bool {
    $dir = getenv('VELUNOR_DEVHOST_PRIVATE');
    $private = $dir === false || $dir === '' ? false : realpath($dir);
    if ($private === false) return false;
    $root = realpath((string)($_SERVER['DOCUMENT_ROOT'] ?? '.'));
    if ($root === false) return true;
    $path = str_replace('\\', '/', rawurldecode(explode('?', $uri, 2)[0]));
    $target = rtrim($root, '/') . '/' . ltrim($path, '/');
    while (($real = realpath($target)) === false) {
        $up = dirname($target);
        if ($up === $target) return false;
        $target = $up;
    }
    $private = rtrim($private, '/');
    return $real === $private || strncmp($real, $private . '/', strlen($private) + 1) === 0;
}
// A page whose own name was rebound to this machine sends that name as its Host: only loopback
// names and those in VELUNOR_DEVHOST_HOSTS (the announced LAN address when shared; "*": any, for a
// public share) are answered.
function velunor_devhost_host_allowed(string $header): bool {
    $listed = (string)getenv('VELUNOR_DEVHOST_HOSTS');
    if ($listed === '*') return true;
    $host = strtolower(trim($header));
    if ($host !== '' && $host[0] === '[') {
        $end = strpos($host, ']');
        if ($end === false) return false;
        $host = substr($host, 1, $end - 1);
    } elseif (substr_count($host, ':') === 1) {
        $host = explode(':', $host, 2)[0];
    }
    if ($host === 'localhost' || $host === '::1') return true;
    if (preg_match('/^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/', $host) || preg_match('/^::ffff:127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/', $host)) return true;
    return $host !== '' && in_array($host, array_filter(explode(',', strtolower($listed))), true);
}
if (!velunor_devhost_host_allowed((string)($_SERVER['HTTP_HOST'] ?? ''))) {
    http_response_code(403);
    header('Content-Type: text/plain; charset=utf-8');
    echo "Host not allowed\n";
    return true;
}
if (velunor_devhost_refused((string)($_SERVER['REQUEST_URI'] ?? '/')) ||
    velunor_devhost_private((string)($_SERVER['REQUEST_URI'] ?? '/'))) {
    http_response_code(403);
    header('Content-Type: text/plain; charset=utf-8');
    echo "Forbidden\n";
    return true;
}
return false;
