/**
 * What the engine's intake needs of the page around it: the shell converts HEIC photos on the
 * desktop, and saved originals are read back through the case file handles (so a failed source
 * can be retried after the case was closed and opened again). The engine itself stays pure.
 */

import {
  buildProjectSource,
  retryProjectSource,
  type IntakeFile,
  type IntakeServices,
  type ProjectSource,
} from "@/engine";
import { desktopStorageAvailable, shellBridge, type ShellBridge } from "@/frame/shell-bridge";
import type { HeldBytes } from "@/projects";
import { readHeldBytes } from "./case-file-handle";
import { desktopCaseControls } from "./page-store";

export interface CaseIntakeOptions {
  /** The shell; the page's own when left out, none in an ordinary browser. */
  bridge?: Pick<ShellBridge, "convertHeic"> | null;
  /** With linked intake on: the absolute path the shell gave for a file, else null. */
  linkedPathOf?: (file: IntakeFile) => string | null;
  /** The case store whose files saved originals are read from; the page's own when left out. */
  files?: { readHeldBytes(value: HeldBytes): Promise<Uint8Array> } | null;
}

export function caseIntakeServices(options: CaseIntakeOptions = {}): IntakeServices {
  const bridge = options.bridge !== undefined ? options.bridge : desktopStorageAvailable() ? shellBridge() : null;
  const files = options.files !== undefined ? options.files : desktopCaseControls();
  const services: IntakeServices = {
    onDesktop: bridge !== null,
    // Without a case store only bytes still in memory can be read, never a saved file.
    readHeldBytes: (held) => (files ? files.readHeldBytes(held as HeldBytes) : readHeldBytes(held as HeldBytes, null)),
  };
  if (bridge) services.convertHeic = (bytes) => bridge.convertHeic(bytes);
  if (options.linkedPathOf) services.linkedPathOf = options.linkedPathOf;
  return services;
}

/** One file brought into the open case as a project source (never fails). */
export function bringFileIn(
  file: IntakeFile,
  existing: readonly ProjectSource[],
  options: CaseIntakeOptions = {},
): Promise<ProjectSource> {
  return buildProjectSource(file, existing, caseIntakeServices(options));
}

/** A failed source prepared again from its kept original (saved or still in memory). */
export function retrySource(
  source: ProjectSource,
  existing: readonly ProjectSource[],
  options: CaseIntakeOptions = {},
): Promise<ProjectSource> {
  return retryProjectSource(source, existing, caseIntakeServices(options));
}
