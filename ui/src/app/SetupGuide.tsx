import { Fragment } from 'preact';
import { useState } from 'preact/hooks';
import { ProgressBar, ReadFailed, Unread } from '../kit/components';
import { useSettings } from '../kit/settingsHooks';
import { useRead } from '../kit/useRead';
import { saveSettings } from '../store/settings';
import { listServices, listSessionTypes } from '../clients/panels';
import { CLIENT_GROUP, SETUP_GUIDE_STEPS, isStepDone, requiredStepsDone, type SetupCounts } from '../pages/setup/steps';
import { HowToBox } from './HowToBox';
import { leaveThen } from '../kit/leaving';
import { JoinSyncOffer } from './JoinSyncOffer';

const lengthOf = (list: unknown) => (Array.isArray(list) ? list.length : 0);

export function SetupGuide({ onFinish }: { onFinish: () => void }) {
  const [settings, , settingsRead] = useSettings();
  const [index, setIndex] = useState(0);

  // Derived steps read the counts afresh whenever the step changes, not after each save. Each count is read on
  // its own: one that fails leaves its step open and says why, the other still counts.
  const servicesRead = useRead(async () => lengthOf(await listServices()), [index]);
  const typesRead = useRead(async () => lengthOf(await listSessionTypes()), [index]);
  const counts: SetupCounts = { services: servicesRead.data ?? 0, sessionTypes: typesRead.data ?? 0 };
  const countFailed = servicesRead.failed || typesRead.failed;
  const retryCounts = () => void Promise.all([servicesRead.reload(), typesRead.reload()]);

  if (!settings) return <Unread what="your settings" read={settingsRead} />;

  const steps = SETUP_GUIDE_STEPS;
  const total = steps.length;
  const doneFlags = steps.map((step) => isStepDone(step, settings, counts));
  const done = doneFlags.filter(Boolean).length;
  const current = steps[index];
  const ready = requiredStepsDone(settings);
  const firstClient = steps.findIndex((s) => s.group === CLIENT_GROUP);
  const Panel = current.panel;

  const finish = async () => {
    try {
      await saveSettings({ setupDismissed: true });
    } catch {
      return;
    }
    onFinish();
  };

  return (
    <div class="page">
      <div class="page-head">
        <div>
          <h1>Set up TOLVANDREKSA</h1>
          <p>
            {'Steps 1 to 4 are all you need before your first search. The rest can wait. Steps '}
            {firstClient + 1}
            {' to '}
            {total}
            {' get you ready to take on clients: proposals, payments, booking and galleries. You can come back here any time from Settings.'}
          </p>
        </div>
        <button type="button" class="btn primary" disabled={!ready} onClick={finish}>
          {ready ? 'Start finding leads' : 'Finish steps 1 to 4'}
        </button>
      </div>
      <ProgressBar value={(done / total) * 100} />
      {index === 0 && <JoinSyncOffer syncOn={!!settings.syncEnabled} />}
      {countFailed && <ReadFailed what="your packages and session types" failed={countFailed} onRetry={retryCounts} />}
      <div class="steps">
        <nav class="step-list" aria-label="Setup steps">
          {steps.map((step, i) => (
            <Fragment key={step.id}>
              {(i === 0 || steps[i - 1].group !== step.group) && <div class="step-group">{step.group}</div>}
              <button
                type="button"
                class={['step', i === index ? 'active' : '', doneFlags[i] ? 'done' : ''].filter(Boolean).join(' ')}
                onClick={() => leaveThen(() => setIndex(i))}
              >
                <span class="dot">{doneFlags[i] ? '✓' : i + 1}</span>
                <span>
                  {step.label}
                  {!step.required && <span class="small muted"> · optional</span>}
                </span>
              </button>
            </Fragment>
          ))}
        </nav>
        <section class="card">
          <div class="card-head">
            <h2 class="card-title">
              {index + 1}. {current.label}
            </h2>
            <div class="row">
              <button type="button" class="btn ghost" disabled={index === 0} onClick={() => leaveThen(() => setIndex(index - 1))}>
                Back
              </button>
              <button type="button" class="btn" disabled={index === total - 1} onClick={() => leaveThen(() => setIndex(index + 1))}>
                {current.required || doneFlags[index] ? 'Next' : 'Skip for now'}
              </button>
            </div>
          </div>
          <HowToBox key={current.id} id={current.id} />
          <Panel key={current.id} />
        </section>
      </div>
    </div>
  );
}
