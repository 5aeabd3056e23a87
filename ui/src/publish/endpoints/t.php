<?php
// View counter: a Snapshot page calls this when it is opened and with the seconds it was looked at.
// Every answer is the same transparent pixel, whether or not a line was written.
header('Content-Type: image/gif');
header('Cache-Control: no-store, no-cache, must-revalidate, max-age=0');
header('X-Robots-Tag: noindex');

define('TQ_VIEWS_LOG', __DIR__ . '/views.log');
define('TQ_VIEWS_MAX', 5000000);
// Views count per address in a table of their own, beside the brief inbox's.
define('TQ_RATE', __DIR__ . '/views-rate.log');
// include: rate

function tq_param($name)
{
    return isset($_GET[$name]) && is_string($_GET[$name]) ? $_GET[$name] : '';
}

$slug = preg_replace('/[^A-Za-z0-9_-]/', '', substr(tq_param('s'), 0, 64));
$event = tq_param('e') === 'ping' ? 'ping' : 'open';
$seconds = $event === 'ping' ? max(0, min(3600, (int)tq_param('t'))) : 0;

clearstatcache(true, TQ_VIEWS_LOG);
if ($slug !== '' && (!is_file(TQ_VIEWS_LOG) || filesize(TQ_VIEWS_LOG) < TQ_VIEWS_MAX) && tq_rate_ok(tq_client(), 1)) {
    $agent = isset($_SERVER['HTTP_USER_AGENT']) ? str_replace(array("\r", "\n", "\t"), ' ', $_SERVER['HTTP_USER_AGENT']) : '';
    $json = json_encode(array(
        'at' => gmdate('c'),
        's' => $slug,
        'e' => $event,
        't' => $seconds,
        'ua' => tq_text($agent, 200),
    ), JSON_INVALID_UTF8_SUBSTITUTE);
    $f = $json === false ? false : @fopen(TQ_VIEWS_LOG, 'ab');
    if ($f !== false) {
        if (flock($f, LOCK_EX)) {
            $line = $json . "\n";
            $stat = fstat($f);
            // A line only partly written is taken back, so the log keeps whole lines.
            if (fwrite($f, $line) !== strlen($line)) {
                ftruncate($f, $stat['size']);
            }
            fflush($f);
            flock($f, LOCK_UN);
        }
        fclose($f);
    }
}

echo base64_decode('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7');
