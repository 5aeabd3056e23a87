<?php
// Webhook of another site's form builder: its form arrives as one inquiry line of studio.log.
header('Content-Type: application/json');
header('Cache-Control: no-store');
header('X-Robots-Tag: noindex');

// The program writes the address's token here when it publishes this file.
define('TQ_TOKEN', '0123456789abcdef0123456789abcdef0123');
define('TQ_LOG', __DIR__ . '/studio.log');
define('TQ_LOG_MAX', 20000000);
define('TQ_PAYLOAD_MAX', 60000);
// The program writes true here when the site runs behind Cloudflare; only then is its address header believed.
define('TQ_CLOUDFLARE', false);

function tq_answer($status, $ok)
{
    http_response_code($status);
    echo $ok ? '{"ok":true}' : '{"ok":false}';
    exit;
}

// Valid UTF-8 (broken sequences replaced), cut to at most $max characters, never inside one.
function tq_text($value, $max)
{
    $json = json_encode((string)$value, JSON_INVALID_UTF8_SUBSTITUTE);
    $text = $json === false ? '' : (string)json_decode($json);
    return preg_match('/^.{0,' . (int)$max . '}/su', $text, $m) ? $m[0] : '';
}

// Lists and objects below level four are emptied; at most 80 entries, keys of 80 characters, values of 3000.
function tq_clip($value, $level = 1)
{
    if (is_array($value)) {
        if ($level > 4) {
            return array();
        }
        $out = array();
        $count = 0;
        foreach ($value as $key => $item) {
            if ($count++ >= 80) {
                break;
            }
            $out[tq_text($key, 80)] = tq_clip($item, $level + 1);
        }
        return $out;
    }
    return tq_text(is_bool($value) ? ($value ? 'true' : 'false') : $value, 3000);
}

function tq_client()
{
    $ip = TQ_CLOUDFLARE && isset($_SERVER['HTTP_CF_CONNECTING_IP']) ? $_SERVER['HTTP_CF_CONNECTING_IP']
        : (isset($_SERVER['REMOTE_ADDR']) ? $_SERVER['REMOTE_ADDR'] : '');
    return tq_text($ip, 64);
}

function tq_full()
{
    clearstatcache(true, TQ_LOG);
    return is_file(TQ_LOG) && filesize(TQ_LOG) > TQ_LOG_MAX;
}

// One whole line under an exclusive lock; anything short of that is taken back and answered 500.
function tq_append($record)
{
    $json = json_encode($record, JSON_INVALID_UTF8_SUBSTITUTE);
    if ($json === false) {
        tq_answer(500, false);
    }
    $line = $json . "\n";
    $f = @fopen(TQ_LOG, 'ab');
    if ($f === false) {
        tq_answer(500, false);
    }
    if (!flock($f, LOCK_EX)) {
        fclose($f);
        tq_answer(500, false);
    }
    $stat = fstat($f);
    $written = fwrite($f, $line);
    if ($written !== strlen($line)) {
        ftruncate($f, $stat['size']);
    }
    fflush($f);
    flock($f, LOCK_UN);
    fclose($f);
    tq_answer($written === strlen($line) ? 200 : 500, $written === strlen($line));
}

$given = isset($_GET['t']) && is_string($_GET['t']) ? $_GET['t'] : '';
if (!isset($_SERVER['REQUEST_METHOD']) || $_SERVER['REQUEST_METHOD'] !== 'POST'
    || strlen(TQ_TOKEN) !== 36 || !hash_equals(TQ_TOKEN, $given)) {
    tq_answer(403, false);
}
if (tq_full()) {
    tq_answer(503, false);
}
$input = $_POST;
if (!$input) {
    $body = json_decode((string)file_get_contents('php://input', false, null, 0, TQ_PAYLOAD_MAX), true);
    $input = is_array($body) ? $body : array();
}
tq_append(array(
    'at' => gmdate('c'),
    's' => 'elementor',
    'k' => 'inquire',
    'd' => array('elementor' => tq_clip($input)),
    'ip' => tq_client(),
    'ua' => 'Elementor webhook',
));
