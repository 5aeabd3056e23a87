<?php
// Router for `php -S` that keeps one rule of Apache's .htaccess files, as a host that honours them does:
// a folder whose .htaccess denies ".log" files answers 403 for them. Everything else is served as usual.
$path = rawurldecode((string)parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
if (preg_match('/\.log$/i', $path)) {
    $access = $_SERVER['DOCUMENT_ROOT'] . dirname($path) . '/.htaccess';
    $rules = is_file($access) ? (string)file_get_contents($access) : '';
    if (strpos($rules, '\.log$') !== false && strpos($rules, 'Require all denied') !== false) {
        http_response_code(403);
        echo 'Forbidden';
        return true;
    }
}
return false;
