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

// include: append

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

tq_append_to(TQ_ANSWERS_LOG, array('at' => gmdate('c'), 's' => $slug, 'a' => $answers));
