"use client";

/**
 * How the desk's views read the controller: a slice of the state (and what is derived from it)
 * through an external-store subscription, so a view re-renders only when its own slice changed.
 */

import { useRef, useSyncExternalStore } from "react";

import type { LiveVisitActions } from "./controller";
import type { DeskDerived } from "./derived";
import { useController as useDeskController } from "./live-visit";
import type { DeskState } from "./state";

const plain = (v: unknown): v is Record<string, unknown> | unknown[] =>
  typeof v === "object" && v !== null && (Array.isArray(v) || Object.getPrototypeOf(v) === Object.prototype);

/**
 * Equal when both are the same value, or plain objects or arrays whose members are equal in the
 * same way. Anything else (bytes, class instances, the store's own objects) compares by identity,
 * so a slice made of members taken from the state is cheap to compare.
 */
export function sliceEqual(a: unknown, b: unknown, depth = 4): boolean {
  if (Object.is(a, b)) return true;
  if (depth === 0 || !plain(a) || !plain(b) || Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => sliceEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k], depth - 1));
}

export type DeskSelector<T> = (state: DeskState, derived: DeskDerived) => T;

/** The slice `select` picks; the same value (shallowly) keeps the component from rendering again. */
export function useDesk<T>(select: DeskSelector<T>): T {
  const controller = useDeskController();
  const last = useRef<{ value: T } | null>(null);
  const read = () => {
    const state = controller.store.get();
    const value = select(state, controller.derived(state));
    if (last.current && sliceEqual(last.current.value, value)) return last.current.value;
    last.current = { value };
    return value;
  };
  return useSyncExternalStore(controller.store.subscribe, read, read);
}

export function useDeskActions(): LiveVisitActions {
  return useDeskController().actions;
}
