<?php
// The visitor's address and the cap on what one address may post a minute, shared by the inboxes: the
// program writes this in place of an inbox's marker line when it publishes the inbox.

// include: cloudflare
define('TQ_RATE', __DIR__ . '/rate.log');
define('TQ_RATE_POSTS', 60);
define('TQ_RATE_BYTES', 300000);
define('TQ_RATE_ADDRESSES', 2000);

// include: text

// include: client

// An IPv6 visitor's provider hands out a /64 at a time: the cap counts that network, not each address in it.
function tq_rate_net($client)
{
    $bin = @inet_pton($client);
    if ($bin === false || strlen($bin) !== 16) {
        return $client;
    }
    if (substr($bin, 0, 12) === str_repeat("\0", 10) . "\xff\xff") {
        return inet_ntop(substr($bin, 12));
    }
    return bin2hex(substr($bin, 0, 8)) . '::/64';
}

// Posts and bytes per address within a minute of its first post, kept in a small file of their own
// (addresses only as hashes). False once this post would take the address past either limit, and for a new
// address while the table is full, until its oldest entries age out; a file that can't be kept never blocks
// a post.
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
    $key = substr(hash('sha256', 'tq-rate:' . tq_rate_net($client)), 0, 16);
    $known = isset($kept[$key]);
    $used = $known ? $kept[$key] : array($now, 0, 0);
    $ok = ($known || count($kept) < TQ_RATE_ADDRESSES)
        && $used[1] + 1 <= TQ_RATE_POSTS && $used[2] + $bytes <= TQ_RATE_BYTES;
    if ($ok) {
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
