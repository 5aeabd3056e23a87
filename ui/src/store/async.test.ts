import { afterEach, describe, expect, it, vi } from 'vitest';
import { Flight, runPool, singleFlight, singleFlightBy, withTimeout } from './async';

afterEach(() => {
  vi.useRealTimers();
});

describe('withTimeout', () => {
  it('fails with "<label> took longer than <n> seconds." when the limit passes first', async () => {
    vi.useFakeTimers();
    const late = new Promise((resolve) => setTimeout(resolve, 30000, 'late'));
    const cases: [Promise<unknown>, number, string | undefined, string][] = [
      [late, 20000, undefined, 'The request took longer than 20 seconds.'],
      [late, 1499, 'The page check', 'The page check took longer than 1 seconds.'],
      [late, 2500, 'Geocoding', 'Geocoding took longer than 3 seconds.'],
    ];
    for (const [promise, ms, label, message] of cases) {
      const outcome = withTimeout(promise, ms, label).catch((e: Error) => e.message);
      await vi.advanceTimersByTimeAsync(ms);
      expect(await outcome).toBe(message);
    }
  });

  it('passes on the outcome of a promise that settles in time and clears its timer', async () => {
    vi.useFakeTimers();
    await expect(withTimeout(Promise.resolve(7), 1000)).resolves.toBe(7);
    await expect(withTimeout(Promise.reject(new Error('no route')), 1000)).rejects.toThrow('no route');
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('runPool', () => {
  const tick = () => new Promise((r) => setTimeout(r, 1));

  it('keeps at most limit workers running and hands out items in list order', async () => {
    let running = 0;
    let most = 0;
    const started: number[] = [];
    await runPool([...Array(10).keys()], 3, async (item, index) => {
      expect(item).toBe(index);
      started.push(index);
      running += 1;
      most = Math.max(most, running);
      await tick();
      running -= 1;
    });
    expect(most).toBe(3);
    expect(started).toEqual([...Array(10).keys()]);
  });

  it('hands out nothing more once stop answers true, letting running calls finish', async () => {
    const done: number[] = [];
    await runPool(
      [...Array(10).keys()],
      3,
      async (i) => {
        await tick();
        done.push(i);
      },
      () => done.length >= 4,
    );
    // Three lanes each had one more item running when the fourth finished.
    expect([...done].sort()).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it('stops after the fourth item with a limit of one', async () => {
    const seen: number[] = [];
    await runPool([...Array(10).keys()], 1, async (i) => void seen.push(i), () => seen.length >= 4);
    expect(seen).toEqual([0, 1, 2, 3]);
  });

  it('fails with the first failure after the other lanes ran to their end', async () => {
    const done: number[] = [];
    const outcome = runPool([...Array(6).keys()], 2, async (i) => {
      await tick();
      if (i === 1) throw new Error('first');
      if (i === 3) throw new Error('second');
      done.push(i);
    });
    await expect(outcome).rejects.toThrow('first');
    // Lane of item 1 ended with it; the other lane went on through 2, 3 (failed) and stopped.
    expect(done).toEqual([0, 2]);
  });

  it('finishes at once for no items', async () => {
    const worker = vi.fn();
    await runPool([], 4, worker);
    expect(worker).not.toHaveBeenCalled();
  });
});

describe('singleFlight', () => {
  it('shares a running call, and starts anew once it settled, a failure included', async () => {
    let calls = 0;
    let fail = false;
    const run = singleFlight(async () => {
      calls++;
      await new Promise((r) => setTimeout(r, 5));
      if (fail) throw new Error('no');
      return calls;
    });
    const [a, b] = await Promise.all([run(), run()]);
    expect([a, b, calls]).toEqual([1, 1, 1]);
    fail = true;
    await expect(run()).rejects.toThrow('no');
    fail = false;
    expect(await run()).toBe(3);
  });
});

describe('Flight', () => {
  // A run that settles when told to.
  const gate = () => {
    let open!: (v: string) => void;
    const done = new Promise<string>((r) => (open = r));
    return { done, open };
  };

  it('keeps the newer run current when an older one it replaced settles, and is idle once the current one settles', async () => {
    let idle = 0;
    const flight = new Flight<string>(() => idle++);
    const first = gate();
    const second = gate();
    const a = flight.start(() => first.done);
    expect(flight.join(async () => 'never')).toBe(a);
    const b = flight.start(() => second.done);
    first.open('a');
    expect(await a).toBe('a');
    expect([flight.current, idle]).toEqual([b, 0]);
    second.open('b');
    expect(await b).toBe('b');
    expect([flight.current, idle]).toEqual([null, 1]);
  });

  it('runs one call per key at a time, and keys side by side', async () => {
    const gates = new Map<string, ReturnType<typeof gate>>();
    const starts: string[] = [];
    const run = singleFlightBy((key: string) => {
      starts.push(key);
      const g = gate();
      gates.set(key, g);
      return g.done;
    });
    const [x1, x2, y] = [run('x'), run('x'), run('y')];
    expect(x1).toBe(x2);
    expect(starts).toEqual(['x', 'y']);
    gates.get('x')!.open('x done');
    expect(await x1).toBe('x done');
    const x3 = run('x');
    expect(x3).not.toBe(x1);
    expect(starts).toEqual(['x', 'y', 'x']);
    gates.get('x')!.open('again');
    gates.get('y')!.open('y done');
    expect(await Promise.all([x3, y])).toEqual(['again', 'y done']);
  });
});
