<?php
// Client inbox: a client page posts one event here and it becomes one JSON line of studio.log.
header('Content-Type: application/json');
header('Cache-Control: no-store');
header('X-Robots-Tag: noindex');
// Pages post from other sites too (the inquiry form); without this their browser hides the answer.
header('Access-Control-Allow-Origin: *');

define('TQ_LOG', __DIR__ . '/studio.log');
define('TQ_LOG_MAX', 20000000);
define('TQ_PAYLOAD_MAX', 60000);
// include: rate

// include: answer

// include: studio-log

// include: post
$slug = isset($post['s']) ? $post['s'] : null;
$kind = isset($post['k']) ? $post['k'] : null;
$honeypot = array_key_exists('website', $post) ? $post['website'] : null;
if (!is_string($slug) || !preg_match('/^[a-zA-Z0-9_-]{4,64}\z/', $slug)
    || !is_string($kind) || !preg_match('/^[a-z]{2,16}\z/', $kind)
    || ($honeypot !== null && $honeypot !== '')) {
    tq_answer(400, false);
}
$data = isset($post['d']) && is_array($post['d']) ? $post['d'] : array();
// The webhook's record comes only from w.php, which checks its token.
if (strtolower($slug) === 'elementor' || array_key_exists('elementor', $data)) {
    tq_answer(400, false);
}
if (tq_full()) {
    tq_answer(503, false);
}
if (!tq_rate_ok(tq_client(), strlen($raw))) {
    tq_answer(429, false);
}
$agent = isset($_SERVER['HTTP_USER_AGENT']) ? str_replace(array("\r", "\n", "\t"), ' ', $_SERVER['HTTP_USER_AGENT']) : '';
tq_append(array(
    'at' => gmdate('c'),
    's' => $slug,
    'k' => $kind,
    'd' => $data,
    'ip' => tq_client(),
    'ua' => tq_text($agent, 300),
));
