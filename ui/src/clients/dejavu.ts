// DejaVu Sans from the system's fonts-dejavu-core, built into the front end as a data address.
import url from '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf?inline';

export default url as string;
