"use client";

/**
 * The desk's pieces the Cases and Projects pages stand on: the controller's hook and a few of its
 * views and helpers. The desk area is still growing; each piece is looked up by its name, so the
 * pages take it up as soon as the area offers it, and until then show what they can without it.
 */

import type { ComponentType } from "react";

import * as desk from "@/desk";

type Visit = Record<string, unknown>;

function piece<T>(name: string): T | undefined {
  const found: unknown = Reflect.get(desk, name);
  return found === undefined ? undefined : (found as T);
}

const useLiveVisitHook = piece<() => Visit>("useLiveVisit");

/** The desk controller's state, derived members and actions, or null while there is none. */
export function useDeskVisit(): Visit | null {
  if (!useLiveVisitHook) return null;
  try {
    return useLiveVisitHook();
  } catch {
    // outside the controller's provider
    return null;
  }
}

/** Runs the action once a pending project rename is saved; at once while the desk has no helper. */
export const runAfterProjectRename: (action: () => unknown) => void =
  piece<(action: () => unknown) => void>("runAfterProjectRename") ?? ((action) => void action());

export const LiveStatusAlerts = piece<ComponentType>("LiveStatusAlerts");
export const ProjectActionButtons = piece<ComponentType>("ProjectActionButtons");
export const LiveProjectTools = piece<ComponentType>("LiveProjectTools");
export const LivePrepBoard = piece<ComponentType<{ variant?: string }>>("LivePrepBoard");
export const LiveSourceFace = piece<ComponentType<Record<string, unknown>>>("LiveSourceFace");
export const DocumentFolderBlock = piece<ComponentType<Record<string, unknown>>>("DocumentFolderBlock");
export const titleFromFileName = piece<(name: string) => string>("titleFromFileName");
export const liveSourceStatusLabel = piece<(source: unknown) => string>("liveSourceStatusLabel");
