<?php
// Webhook of another site's form builder: its form arrives as one inquiry line of studio.log.
header('Content-Type: application/json');
header('Cache-Control: no-store');
header('X-Robots-Tag: noindex');

// The program writes the address's token here when it publishes this file.
define('TQ_TOKEN', '__WEBHOOK_TOKEN__');
define('TQ_LOG', __DIR__ . '/studio.log');
define('TQ_LOG_MAX', 20000000);
define('TQ_PAYLOAD_MAX', 60000);
// include: cloudflare

// include: answer

// include: text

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

// include: client

// include: studio-log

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
