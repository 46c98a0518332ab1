
$dsn = 'mysql:host=' . $host . ';port=' . $port . ';charset=utf8mb4';
$opts = [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION];
try {
    try {
        $pdo = new PDO($dsn, $user, $pass, $opts);
    } catch (PDOException $refused) {
        // A data folder we initialised starts with root and no password: set the account up.
        try {
            $root = new PDO($dsn, 'root', '', $opts);
        } catch (PDOException $e) {
            throw $refused;
        }
        if ($user === 'root') {
            foreach (['127.0.0.1', 'localhost'] as $h) {
                $root->exec('ALTER USER IF EXISTS ' . $root->quote('root') . '@' . $root->quote($h) .
                    ' IDENTIFIED BY ' . $root->quote($pass));
            }
        } else {
            foreach (['127.0.0.1', 'localhost'] as $h) {
                $account = $root->quote($user) . '@' . $root->quote($h);
                $root->exec('CREATE USER IF NOT EXISTS ' . $account . ' IDENTIFIED BY ' . $root->quote($pass));
                $root->exec('GRANT ALL PRIVILEGES ON ' . $dbIdent . '.* TO ' . $account);
            }
        }
        $root = null;
        $pdo = new PDO($dsn, $user, $pass, $opts);
    }
    $pdo->exec('CREATE DATABASE IF NOT EXISTS ' . $dbIdent . ' CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci');
    echo "ok\n";
} catch (Throwable $e) {
    fwrite(STDERR, $e->getMessage() . "\n");
    exit(1);
}
