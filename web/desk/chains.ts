/** Promise chains that put the desk's asynchronous work in order. */

export interface Chain {
  /** The promise that settles when everything queued so far has run. */
  readonly tail: Promise<unknown>;
  /** Runs `work` after everything queued before it; a failed step does not stop the chain. */
  run<T>(work: () => T | Promise<T>): Promise<T>;
}

export function createChain(): Chain {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    get tail() {
      return tail;
    },
    run<T>(work: () => T | Promise<T>): Promise<T> {
      const next = tail.then(work, work) as Promise<T>;
      tail = next.then(
        () => undefined,
        () => undefined,
      );
      return next;
    },
  };
}

/** Waits until the chain stops growing: after each wait its tail is read again. */
export async function drain(chain: Chain): Promise<void> {
  for (;;) {
    const seen = chain.tail;
    await seen;
    if (seen === chain.tail) return;
  }
}
