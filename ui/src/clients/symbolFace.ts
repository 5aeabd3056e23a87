// Symbola from the system's fonts-symbola (emoji and symbols in outline), built into the front end as a data address.
import url from '/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf?inline';

export default url as string;
