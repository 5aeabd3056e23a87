// Each test starts with no typed work kept from the one before.
import { afterEach } from 'vitest';
import { forgetAllDrafts } from '../kit/drafts';

afterEach(() => forgetAllDrafts());
