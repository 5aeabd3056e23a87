<?php
// The program writes true here when the site runs behind Cloudflare; only then is its address header believed,
// and only from a connection out of Cloudflare's published ranges: anyone reaching the host directly can send it.
define('TQ_CLOUDFLARE', __BEHIND_CLOUDFLARE__);
define('TQ_CLOUDFLARE_RANGES', '173.245.48.0/20 103.21.244.0/22 103.22.200.0/22 103.31.4.0/22 141.101.64.0/18 '
    . '108.162.192.0/18 190.93.240.0/20 188.114.96.0/20 197.234.240.0/22 198.41.128.0/17 162.158.0.0/15 '
    . '104.16.0.0/13 104.24.0.0/14 172.64.0.0/13 131.0.72.0/22 2400:cb00::/32 2606:4700::/32 2803:f800::/32 '
    . '2405:b500::/32 2405:8100::/32 2a06:98c0::/29 2c0f:f248::/32');

function tq_in_range($ip, $range)
{
    $parts = explode('/', $range);
    $a = @inet_pton($ip);
    $b = @inet_pton($parts[0]);
    if ($a === false || $b === false || strlen($a) !== strlen($b) || count($parts) !== 2) {
        return false;
    }
    $bits = (int)$parts[1];
    $whole = (int)($bits / 8);
    if (substr($a, 0, $whole) !== substr($b, 0, $whole)) {
        return false;
    }
    $rest = $bits % 8;
    if ($rest === 0) {
        return true;
    }
    $mask = (0xff << (8 - $rest)) & 0xff;
    return (ord($a[$whole]) & $mask) === (ord($b[$whole]) & $mask);
}

function tq_from_cloudflare($ip)
{
    foreach (explode(' ', TQ_CLOUDFLARE_RANGES) as $range) {
        if (tq_in_range($ip, $range)) {
            return true;
        }
    }
    return false;
}
