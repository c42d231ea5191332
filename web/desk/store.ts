/**
 * A small subscribable store: one state object replaced on every change, read by components
 * through external-store subscriptions with slice selectors, so a change re-renders only the
 * components whose slice changed.
 */

export interface DeskStore<S> {
  get(): S;
  set(patch: Partial<S> | ((state: S) => Partial<S>)): void;
  subscribe(listener: () => void): () => void;
}

export function createDeskStore<S extends object>(initial: S): DeskStore<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      const change = typeof patch === "function" ? patch(state) : patch;
      let changed = false;
      for (const key of Object.keys(change) as (keyof S)[]) {
        if (!Object.is(state[key], change[key])) {
          changed = true;
          break;
        }
      }
      if (!changed) return;
      state = { ...state, ...change };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
