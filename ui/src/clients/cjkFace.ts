// Droid Sans Fallback from the system's fonts-droid-fallback (Chinese, Japanese and Korean), built into the
// front end as a data address.
import url from '/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf?inline';

export default url as string;
