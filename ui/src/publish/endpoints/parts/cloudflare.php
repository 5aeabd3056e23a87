<?php
// The program writes true here when the site runs behind Cloudflare; only then is its address header believed.
define('TQ_CLOUDFLARE', __BEHIND_CLOUDFLARE__);
