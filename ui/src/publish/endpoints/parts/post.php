<?php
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
