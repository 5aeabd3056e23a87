<?php
// The visitor's address and the cap on what one address may post a minute, shared by the inboxes: the
// program writes this in place of an inbox's marker line when it publishes the inbox.

// include: cloudflare
if (!defined('TQ_RATE')) {
    define('TQ_RATE', __DIR__ . '/rate.log');
}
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

// The neighbourhood an address is counted in when the table must make room: an IPv6 /48 (one site's
// allocation), an IPv4 /16.
function tq_rate_group($client)
{
    $bin = @inet_pton($client);
    if ($bin === false) {
        return 'other';
    }
    if (strlen($bin) === 16 && substr($bin, 0, 12) === str_repeat("\0", 10) . "\xff\xff") {
        $bin = substr($bin, 12);
    }
    return strlen($bin) === 4 ? bin2hex(substr($bin, 0, 2)) . '/16' : bin2hex(substr($bin, 0, 6)) . '/48';
}

// Room for one more address in a full table: out of the neighbourhoods holding the most entries, the entry
// seen least recently goes. Many addresses of one network crowd out only each other, and a newcomer always
// gets its first posts.
function tq_rate_make_room(&$kept)
{
    while (count($kept) >= TQ_RATE_ADDRESSES) {
        $per = array();
        foreach ($kept as $used) {
            $per[$used[4]] = isset($per[$used[4]]) ? $per[$used[4]] + 1 : 1;
        }
        $most = max($per);
        $victim = null;
        $oldest = PHP_INT_MAX;
        foreach ($kept as $key => $used) {
            if ($per[$used[4]] === $most && $used[3] < $oldest) {
                $oldest = $used[3];
                $victim = $key;
            }
        }
        unset($kept[$victim]);
    }
}

// Posts and bytes per address within a minute of its first post, kept in a small file of their own
// (addresses and their neighbourhoods only as hashes), with when each was last seen. False once this post
// would take the address past either limit; a full table makes room for a new address (see above); a file
// that can't be kept never blocks a post.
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
    $seen = json_decode((string)stream_get_contents($f, 800000), true);
    $kept = array();
    foreach (is_array($seen) ? $seen : array() as $key => $used) {
        if (is_array($used) && count($used) >= 3 && is_int($used[0]) && $used[0] > $now - 60) {
            // An entry an older copy wrote has no last post or neighbourhood: its first post stands in.
            $last = isset($used[3]) && is_int($used[3]) ? $used[3] : $used[0];
            $group = isset($used[4]) && is_string($used[4]) ? $used[4] : '';
            $kept[$key] = array($used[0], (int)$used[1], (int)$used[2], $last, $group);
        }
    }
    $key = substr(hash('sha256', 'tq-rate:' . tq_rate_net($client)), 0, 16);
    $group = substr(hash('sha256', 'tq-rate-group:' . tq_rate_group($client)), 0, 8);
    if (!isset($kept[$key])) {
        tq_rate_make_room($kept);
    }
    $used = isset($kept[$key]) ? $kept[$key] : array($now, 0, 0, $now, $group);
    $ok = $used[1] + 1 <= TQ_RATE_POSTS && $used[2] + $bytes <= TQ_RATE_BYTES;
    $kept[$key] = $ok ? array($used[0], $used[1] + 1, $used[2] + $bytes, $now, $group) : array($used[0], $used[1], $used[2], $now, $group);
    ftruncate($f, 0);
    rewind($f);
    fwrite($f, json_encode((object)$kept));
    fflush($f);
    flock($f, LOCK_UN);
    fclose($f);
    return $ok;
}
