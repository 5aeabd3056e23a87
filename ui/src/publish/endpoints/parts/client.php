<?php
function tq_client()
{
    $remote = isset($_SERVER['REMOTE_ADDR']) ? (string)$_SERVER['REMOTE_ADDR'] : '';
    $ip = TQ_CLOUDFLARE && isset($_SERVER['HTTP_CF_CONNECTING_IP']) && tq_from_cloudflare($remote)
        ? $_SERVER['HTTP_CF_CONNECTING_IP'] : $remote;
    return tq_text($ip, 64);
}
