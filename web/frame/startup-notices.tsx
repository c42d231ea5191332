"use client";

/**
 * The two notices a start may raise once: the settings file had to be set aside, and the projects
 * of earlier versions were moved into case folders. Closing one acknowledges it to the shell so it
 * does not return.
 */

import type { ReactNode } from "react";
import type { MigratedProject } from "@/case-store";

import { friendlyPath } from "./paths";
import { shellBridge } from "./shell-bridge";
import { Button } from "./ui/button";

export interface MigrationRecord {
  finishedAtIso?: string;
  recoveryPath?: string | null;
  projects: MigratedProject[];
  acknowledged: boolean;
}

export interface SettingsReset {
  setAsidePath?: string;
  resetAtIso?: string;
  foundCases: number;
  acknowledged: boolean;
}

/** The frame of every gate sheet: a full-window modal layer holding one sheet. */
export function DesktopGateSheet({ testId, children }: { testId: string; children: ReactNode }) {
  return (
    <div className="desktop-gate" role="dialog" aria-modal="true" data-testid={testId}>
      <div className="desktop-gate__sheet">{children}</div>
    </div>
  );
}

export function settingsResetText(found: number, casesRoot: string): string {
  const lead =
    "Tessivane's settings file could not be read, so it was set aside and Tessivane started with a fresh list. ";
  const foundText =
    found > 0
      ? `It found ${found === 1 ? "1 case" : `${found} cases`} in ${friendlyPath(casesRoot)} and added ${found === 1 ? "it" : "them"} back. `
      : "";
  return (
    lead +
    foundText +
    "Your cases were not changed. Add any other case with Open a case folder. Backups made earlier are still in their folders; choose them with Restore › Choose in Finder."
  );
}

export function migrationText(count: number): string {
  return (
    `Tessivane moved your ${count === 1 ? "project" : `${count} projects`} into ` +
    `${count === 1 ? "its own case folder" : "their own case folders"} on this Mac. ` +
    "Nothing was renumbered: record IDs, Bates numbers, packets, and exports are the same as before."
  );
}

const counted = (n: number, one: string) => `${n} ${n === 1 ? one : `${one}s`}`;

export function migratedLine(project: MigratedProject): string {
  return ` · ${counted(project.stampCount, "record")}, ${counted(project.sourceCount, "file")}`;
}

export function SettingsResetNotice({ found, casesRoot, onClose }: { found: number; casesRoot: string; onClose: () => void }) {
  return (
    <DesktopGateSheet testId="desktop-settings-reset-notice">
      <h2 className="desktop-gate__heading">Tessivane started with a fresh list</h2>
      <p className="desktop-gate__text">{settingsResetText(found, casesRoot)}</p>
      <div className="desktop-gate__actions">
        <Button data-testid="desktop-settings-reset-close" onClick={onClose}>
          OK
        </Button>
      </div>
    </DesktopGateSheet>
  );
}

export function MigrationNotice({ record, onClose }: { record: MigrationRecord; onClose: () => void }) {
  const recovery = record.recoveryPath ?? null;
  return (
    <DesktopGateSheet testId="desktop-migration-notice">
      <h2 className="desktop-gate__heading">Your projects now have case folders</h2>
      <p className="desktop-gate__text">{migrationText(record.projects.length)}</p>
      <ul className="desktop-gate__list">
        {record.projects.map((project) => (
          <li key={project.caseId || project.legacyId}>
            <strong>{project.name}</strong>
            {migratedLine(project)}
          </li>
        ))}
      </ul>
      {recovery && <p className="desktop-gate__text">{`A recovery copy of everything as it was is in ${friendlyPath(recovery)}.`}</p>}
      <div className="desktop-gate__actions">
        {recovery && (
          <Button variant="outline" onClick={() => void shellBridge().reveal({ path: recovery }).catch(() => undefined)}>
            Show in Finder
          </Button>
        )}
        <Button onClick={onClose}>Open my cases</Button>
      </div>
    </DesktopGateSheet>
  );
}
