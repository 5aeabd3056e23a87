<?php
// Valid UTF-8 (broken sequences replaced), cut to at most $max characters, never inside one.
function tq_text($value, $max)
{
    $json = json_encode((string)$value, JSON_INVALID_UTF8_SUBSTITUTE);
    $text = $json === false ? '' : (string)json_decode($json);
    return preg_match('/^.{0,' . (int)$max . '}/su', $text, $m) ? $m[0] : '';
}
