import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useSettings } from '../kit/settingsHooks';
import { Unread } from '../kit/components';
import { useToast } from '../kit/toast';
import { leaveThen } from '../kit/leaving';
import { appVersion } from '../shell/commands';
import { NAV_ITEMS, highlightedEntry, sideJobText, versionText, type Go, type PageState } from '../shell/nav';
import { notify, setAppBadge, type NotifyKind } from './notify';
import { requiredStepsDone } from '../pages/setup/steps';
import { armInboxCycle, readiness, startFixedTimers, startInboxWatch, watchKey, type TimerHost } from './timers';
import { runStartupJobs } from './startup';
import { COUNTS_EVENT } from '../store/db';
import { JOB_DONE_EVENT, pendingDraftCount } from '../leads/jobs';
import { useBackgroundJobs } from '../leads/useBackgroundJobs';
import { unhandledReplyCount } from '../mail/jobs';
import { runSync } from '../sync/jobs';
import type { UpdateOffer } from '../shell/updates';
import { UpdateBar } from './UpdateBar';
import { AnalyticsPage, FindLeadsPage } from '../leads/pages';
import { LeadsPage } from '../pages/LeadsPage';
import { LeadPage } from '../pages/leadPage';
import { TodayPage } from '../pages/TodayPage';
import { ApprovalQueuePage, RepliesPage } from '../mail/pages';
import { ClientsPage, MoneyPage, ProjectPage } from '../pages/clientPages';
import { CalendarPage } from '../schedule/pages';
import { GalleriesPage, GalleryPage } from '../galleries/pages';
import { SetupGuide } from './SetupGuide';
import { SettingsPage } from './SettingsPage';
import { AboutPage } from './AboutPage';
import brandMarkBare from '../style/brand-mark-bare.svg';
import wordmark from '../style/wordmark.svg';

export const COUNTS_DEBOUNCE_MS = 250;

function GearIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
    </svg>
  );
}

function InfoIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 20 20" fill="none" aria-hidden="true">
      <circle cx="10" cy="10" r="8.25" stroke="currentColor" stroke-width="1.5" />
      <circle cx="10" cy="6.3" r="1.1" fill="currentColor" />
      <path d="M10 9v5.5" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" />
    </svg>
  );
}

function renderPage(state: PageState, go: Go, recountReplies: () => void) {
  switch (state.page) {
    case 'setup':
      return <SetupGuide onFinish={() => go({ page: 'dashboard' })} />;
    case 'discover':
      return <FindLeadsPage go={go} />;
    case 'leads':
      return <LeadsPage go={go} />;
    case 'lead':
      return <LeadPage key={state.id} id={state.id} go={go} />;
    case 'queue':
      return <ApprovalQueuePage go={go} leadId={state.leadId} />;
    case 'replies':
      return <RepliesPage go={go} onCount={recountReplies} />;
    case 'analytics':
      return <AnalyticsPage go={go} />;
    case 'about':
      return <AboutPage go={go} />;
    case 'clients':
      return <ClientsPage go={go} />;
    case 'project':
      return <ProjectPage key={state.id} id={state.id} go={go} />;
    case 'calendar':
      return <CalendarPage go={go} />;
    case 'money':
      return <MoneyPage go={go} />;
    case 'galleries':
      return <GalleriesPage go={go} />;
    case 'gallery':
      return <GalleryPage key={state.id} id={state.id} go={go} />;
    case 'settings':
      return <SettingsPage onRunSetup={() => go({ page: 'setup' })} />;
    default:
      return <TodayPage go={go} />;
  }
}

export function AppShell() {
  const [settings, , settingsRead] = useSettings();
  const toast = useToast();
  const [page, setPage] = useState<PageState | null>(null);
  const [pending, setPending] = useState(0);
  const [replies, setReplies] = useState(0);
  const [version, setVersion] = useState('');
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const dismissed = useRef('');
  const jobs = useBackgroundJobs();

  const announce = useCallback(
    (message: string, kind: NotifyKind, tone?: string) => {
      toast(message, tone);
      notify(kind, message);
    },
    [toast],
  );
  const recountReplies = useCallback(async () => {
    try {
      const n = await unhandledReplyCount();
      setReplies(n);
      setAppBadge(n);
    } catch {
      // The old count stays.
    }
  }, []);
  const refreshCounts = useCallback(() => {
    pendingDraftCount().then(setPending, () => {});
    recountReplies();
  }, [recountReplies]);

  // A found update replaces the offer unless the user put that version off with "Later" in this run.
  const offerUpdate = useCallback((o: UpdateOffer) => {
    if (o.version !== dismissed.current) setOffer(o);
  }, []);
  const host = useRef<TimerHost>({ announce, toast, recountReplies, offerUpdate });
  host.current = { announce, toast, recountReplies, offerUpdate };
  const stableHost = useMemo<TimerHost>(
    () => ({
      announce: (...a) => host.current.announce(...a),
      toast: (...a) => host.current.toast(...a),
      recountReplies: () => host.current.recountReplies(),
      offerUpdate: (o) => host.current.offerUpdate?.(o),
    }),
    [],
  );

  // Mount: version line, fixed timers, start-up jobs, window events.
  useEffect(() => {
    appVersion().then((v) => setVersion(versionText(String(v))), () => {});
    const stopTimers = startFixedTimers(stableHost);
    const stopStartup = runStartupJobs((m, k) => stableHost.toast(m, k));
    let debounce: ReturnType<typeof setTimeout> | null = null;
    const onCounts = () => {
      if (debounce) clearTimeout(debounce);
      debounce = setTimeout(() => refreshCounts(), COUNTS_DEBOUNCE_MS);
    };
    const onJobDone = (e: Event) => {
      const detail = (e as CustomEvent<{ message: string; tone?: string }>).detail;
      if (detail?.message) stableHost.announce(detail.message, 'other', detail.tone);
    };
    const onFocus = () => {
      Promise.resolve().then(runSync).catch(() => {});
    };
    window.addEventListener(COUNTS_EVENT, onCounts);
    window.addEventListener(JOB_DONE_EVENT, onJobDone);
    window.addEventListener('focus', onFocus);
    return () => {
      stopTimers();
      stopStartup();
      if (debounce) clearTimeout(debounce);
      window.removeEventListener(COUNTS_EVENT, onCounts);
      window.removeEventListener(JOB_DONE_EVENT, onJobDone);
      window.removeEventListener('focus', onFocus);
    };
  }, [stableHost, refreshCounts]);

  // The start page, once.
  useEffect(() => {
    // A click made while the settings were loading wins over the start page.
    if (settings && !page) setPage((p) => p ?? { page: requiredStepsDone(settings) ? 'dashboard' : 'setup' });
  }, [settings, page]);

  useEffect(() => {
    if (page) refreshCounts();
  }, [page, refreshCounts]);

  // The inbox cycle re-arms when a readiness flag or the interval changes.
  const ready = readiness(settings);
  const inboxArmKey = settings ? `${ready.inbox}|${ready.tracker}|${ready.newsletter}|${settings.inboxCheckMinutes}` : '';
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  useEffect(() => armInboxCycle(stableHost, settingsRef.current), [inboxArmKey, stableHost]);

  const key = watchKey(settings);
  useEffect(() => startInboxWatch(stableHost, key ? settingsRef.current : null), [key, stableHost]);

  const go = useCallback<Go>((state) => leaveThen(() => setPage(state)), []);
  // Each page opens at its top, not where the page before it was scrolled to; before it is painted, so it never
  // shows at the old place and then jumps.
  const mainRef = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
  }, [page]);

  // The frame paints at once; its entries and the page wait for the database and the settings, so
  // nothing can be opened before the data is there.
  const current = settings ? page : null;
  const lit = current ? highlightedEntry(current.page) : '';
  const setupOpen = settings ? !requiredStepsDone(settings) : false;
  const jobText = sideJobText(jobs);

  return (
    <div class="app">
      <nav class="side" aria-label="Pages">
        <div class="brand">
          <img class="brand-mark" src={brandMarkBare} alt="" />
          <img class="wordmark" src={wordmark} alt="TOLVANDREKSA" />
        </div>
        {current &&
          NAV_ITEMS.map((item) => (
            <button
              type="button"
              key={item.page}
              class={lit === item.page ? 'nav-item active' : 'nav-item'}
              onClick={() => go({ page: item.page })}
            >
              <span>{item.label}</span>
              {item.page === 'queue' && pending > 0 && <span class="nav-count">{pending}</span>}
              {item.page === 'replies' && replies > 0 && <span class="nav-count">{replies}</span>}
            </button>
          ))}
        {setupOpen && (
          <button type="button" class={current?.page === 'setup' ? 'nav-item active' : 'nav-item'} onClick={() => go({ page: 'setup' })}>
            <span>Setup</span>
          </button>
        )}
        {jobText && (
          <button type="button" class="nav-item side-job" title="Open Find leads" onClick={() => go({ page: 'discover' })}>
            <span class="side-job-dot" />
            <span>{jobText}</span>
          </button>
        )}
        <div class="side-foot">
          <span>US only · v{version}</span>
          <span class="side-icons">
            <button
              type="button"
              class={current?.page === 'settings' ? 'info-btn active' : 'info-btn'}
              title="Settings"
              aria-label="Settings"
              onClick={() => go({ page: 'settings' })}
            >
              <GearIcon />
            </button>
            <button
              type="button"
              class={current?.page === 'about' ? 'info-btn active' : 'info-btn'}
              title="About TOLVANDREKSA"
              aria-label="About TOLVANDREKSA"
              onClick={() => go({ page: 'about' })}
            >
              <InfoIcon />
            </button>
          </span>
        </div>
      </nav>
      <main class="main" ref={mainRef}>
        {offer && (
          <UpdateBar
            offer={offer}
            onLater={() => {
              dismissed.current = offer.version;
              setOffer(null);
            }}
          />
        )}
        {!settings && <Unread what="your settings" read={settingsRead} />}
        {current && renderPage(current, go, recountReplies)}
      </main>
    </div>
  );
}
