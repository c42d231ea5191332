"use client";

/**
 * The desk's views and helpers the Cases and Projects pages show beside their own. The desk area
 * is still growing; each of these is looked up by its name, so the pages take it up as soon as the
 * area offers it and leave it out until then.
 */

import type { ComponentType } from "react";

import * as desk from "@/desk";

function piece<T>(name: string): T | undefined {
  const found: unknown = Reflect.get(desk, name);
  return found === undefined ? undefined : (found as T);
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
