/**
 * The case store's one queue. Every operation that touches the open case runs after the one before
 * it has settled, so a save never overlaps an open, a close or another save, and a read followed by
 * a change (the next record number, say) cannot be split by another operation. A failure does not
 * stop the operations queued after it.
 */

export interface OperationQueue {
  run<T>(operation: () => Promise<T>): Promise<T>;
  /** Settles once everything queued so far has settled. */
  drained(): Promise<void>;
  /** True while an operation is queued or running (a save may be between its writes and its commit). */
  busy(): boolean;
  /** Resolves once nothing is queued or running. */
  whenIdle(): Promise<void>;
}

/** A queue whose first operation waits for `start` (the boot gate's go-ahead, say). */
export function createOperationQueue(start: Promise<unknown> = Promise.resolve()): OperationQueue {
  let tail: Promise<unknown> = start;
  // Operations queued or running; a quit waits for this to reach zero before the shell may exit.
  let pending = 0;
  let idleWaiters: (() => void)[] = [];

  const settled = () => {
    pending -= 1;
    if (pending > 0) return;
    const waiters = idleWaiters;
    idleWaiters = [];
    for (const wake of waiters) wake();
  };

  return {
    run<T>(operation: () => Promise<T>): Promise<T> {
      pending += 1;
      const run = tail.then(operation);
      tail = run.then(
        () => undefined,
        () => undefined,
      );
      void tail.then(settled);
      return run;
    },
    drained: () => tail.then(() => undefined),
    busy: () => pending > 0,
    whenIdle: () => (pending === 0 ? Promise.resolve() : new Promise((resolve) => idleWaiters.push(resolve))),
  };
}
