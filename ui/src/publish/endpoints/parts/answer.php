<?php
function tq_answer($status, $ok)
{
    http_response_code($status);
    echo $ok ? '{"ok":true}' : '{"ok":false}';
    exit;
}
