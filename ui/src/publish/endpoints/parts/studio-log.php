<?php
// include: append
function tq_full()
{
    clearstatcache(true, TQ_LOG);
    return is_file(TQ_LOG) && filesize(TQ_LOG) > TQ_LOG_MAX;
}

// A record of the studio log, answered as the post's outcome.
function tq_append($record)
{
    tq_append_to(TQ_LOG, $record);
}
