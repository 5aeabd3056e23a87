// The studio settings the client pages of the end-to-end tests are built with.

import { MINIMAL_ACCENT, MINIMAL_THEME } from '../../ui/src/publish/theme';
import { DEFAULTS, type Settings } from '../../ui/src/store/settings';

export const CLIENT_PAGE_SETTINGS: Settings = {
  ...DEFAULTS,
  theme: { ...MINIMAL_THEME },
  snapshotAccent: MINIMAL_ACCENT,
  brandColor: MINIMAL_ACCENT,
  businessName: 'Lindqvist Photography',
  postalAddress: '12 Larimer St, Denver, CO 80205',
  fromEmail: 'studio@lindqvist.test',
};
