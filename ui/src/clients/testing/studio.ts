// Settings of a studio whose client pages can be published and signed: a host, a zone and a sender.

import type { SettingsPatch } from '../../store/settings';

export const STUDIO_READY: SettingsPatch = {
  sftpHost: 'host.test',
  sftpUsername: 'me',
  sftpBasePath: 'www/photo-review',
  snapshotBaseUrl: 'https://example.com/photo-review',
  studioPhpVersion: 5,
  timezone: 'America/Denver',
  fromName: 'Sam Field',
  fromEmail: 'sam@field.example',
  businessName: 'Field Photo',
  homeState: 'co',
};
