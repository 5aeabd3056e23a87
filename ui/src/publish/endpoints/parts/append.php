<?php
// One whole line under an exclusive lock; anything short of that is taken back and answered 500.
function tq_append_to($path, $record)
{
    $json = json_encode($record, JSON_INVALID_UTF8_SUBSTITUTE);
    if ($json === false) {
        tq_answer(500, false);
    }
    $line = $json . "\n";
    $f = @fopen($path, 'ab');
    if ($f === false) {
        tq_answer(500, false);
    }
    if (!flock($f, LOCK_EX)) {
        fclose($f);
        tq_answer(500, false);
    }
    $stat = fstat($f);
    $written = fwrite($f, $line);
    if ($written !== strlen($line)) {
        ftruncate($f, $stat['size']);
    }
    fflush($f);
    flock($f, LOCK_UN);
    fclose($f);
    tq_answer($written === strlen($line) ? 200 : 500, $written === strlen($line));
}
