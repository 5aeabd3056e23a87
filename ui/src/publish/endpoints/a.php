<?php
// Brief inbox: a lead's brief page posts its answers here and they become one JSON line of answers.log.
header('Content-Type: application/json');
header('Cache-Control: no-store');
header('X-Robots-Tag: noindex');

define('TQ_ANSWERS_LOG', __DIR__ . '/answers.log');
define('TQ_ANSWERS_MAX', 10000000);
define('TQ_PAYLOAD_MAX', 60000);
// include: rate

// include: answer

// include: post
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
