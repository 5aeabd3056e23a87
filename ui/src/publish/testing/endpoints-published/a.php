<?php
// Brief inbox: a lead's brief page posts its answers here and they become one JSON line of answers.log.
header('Content-Type: application/json');
header('Cache-Control: no-store');
header('X-Robots-Tag: noindex');

define('TQ_ANSWERS_LOG', __DIR__ . '/answers.log');
define('TQ_ANSWERS_MAX', 10000000);
define('TQ_PAYLOAD_MAX', 60000);
// The visitor's address and the cap on what one address may post a minute, shared by the inboxes: the
// program writes this in place of an inbox's marker line when it publishes the inbox.

// The program writes true here when the site runs behind Cloudflare; only then is its address header believed.
define('TQ_CLOUDFLARE', false);
define('TQ_RATE', __DIR__ . '/rate.log');
define('TQ_RATE_POSTS', 60);
define('TQ_RATE_BYTES', 300000);
define('TQ_RATE_ADDRESSES', 2000);

// Valid UTF-8 (broken sequences replaced), cut to at most $max characters, never inside one.
function tq_text($value, $max)
{
    $json = json_encode((string)$value, JSON_INVALID_UTF8_SUBSTITUTE);
    $text = $json === false ? '' : (string)json_decode($json);
    return preg_match('/^.{0,' . (int)$max . '}/su', $text, $m) ? $m[0] : '';
}

function tq_client()
{
    $ip = TQ_CLOUDFLARE && isset($_SERVER['HTTP_CF_CONNECTING_IP']) ? $_SERVER['HTTP_CF_CONNECTING_IP']
        : (isset($_SERVER['REMOTE_ADDR']) ? $_SERVER['REMOTE_ADDR'] : '');
    return tq_text($ip, 64);
}

// Posts and bytes per address within a minute of its first post, kept in a small file of their own
// (addresses only as hashes). False once this post would take the address past either limit; a file that
// can't be kept never blocks a post.
function tq_rate_ok($client, $bytes)
{
    $f = @fopen(TQ_RATE, 'c+b');
    if ($f === false) {
        return true;
    }
    if (!flock($f, LOCK_EX)) {
        fclose($f);
        return true;
    }
    $now = time();
    $seen = json_decode((string)stream_get_contents($f, 400000), true);
    $kept = array();
    foreach (is_array($seen) ? $seen : array() as $key => $used) {
        if (is_array($used) && count($used) === 3 && is_int($used[0]) && $used[0] > $now - 60) {
            $kept[$key] = $used;
        }
    }
    $key = substr(hash('sha256', 'tq-rate:' . $client), 0, 16);
    $used = isset($kept[$key]) ? $kept[$key] : array($now, 0, 0);
    $ok = $used[1] + 1 <= TQ_RATE_POSTS && $used[2] + $bytes <= TQ_RATE_BYTES;
    if ($ok && (isset($kept[$key]) || count($kept) < TQ_RATE_ADDRESSES)) {
        $kept[$key] = array($used[0], $used[1] + 1, $used[2] + $bytes);
    }
    ftruncate($f, 0);
    rewind($f);
    fwrite($f, json_encode((object)$kept));
    fflush($f);
    flock($f, LOCK_UN);
    fclose($f);
    return $ok;
}

function tq_answer($status, $ok)
{
    http_response_code($status);
    echo $ok ? '{"ok":true}' : '{"ok":false}';
    exit;
}

if (!isset($_SERVER['REQUEST_METHOD']) || $_SERVER['REQUEST_METHOD'] !== 'POST') {
    tq_answer(405, false);
}

if (isset($_POST['payload'])) {
    $raw = is_string($_POST['payload']) ? substr($_POST['payload'], 0, TQ_PAYLOAD_MAX) : '';
} else {
    $raw = (string)file_get_contents('php://input', false, null, 0, TQ_PAYLOAD_MAX);
}
$shape = json_decode($raw);
$post = json_decode($raw, true);
if (!is_object($shape) || !is_array($post)) {
    tq_answer(400, false);
}
$slug = isset($post['s']) ? $post['s'] : null;
$honeypot = array_key_exists('website', $post) ? $post['website'] : null;
if (!is_string($slug) || !preg_match('/^[a-zA-Z0-9_-]{4,64}\z/', $slug) || ($honeypot !== null && $honeypot !== '')) {
    tq_answer(400, false);
}
clearstatcache(true, TQ_ANSWERS_LOG);
if (is_file(TQ_ANSWERS_LOG) && filesize(TQ_ANSWERS_LOG) > TQ_ANSWERS_MAX) {
    tq_answer(503, false);
}
if (!tq_rate_ok(tq_client(), strlen($raw))) {
    tq_answer(429, false);
}
$answers = isset($post['a']) && is_array($post['a']) ? $post['a'] : array();

$json = json_encode(array('at' => gmdate('c'), 's' => $slug, 'a' => $answers), JSON_INVALID_UTF8_SUBSTITUTE);
if ($json === false) {
    tq_answer(500, false);
}
$line = $json . "\n";
$f = @fopen(TQ_ANSWERS_LOG, 'ab');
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
