"use client";

import { useEffect, useState } from "react";

import { Button, ModalDialog } from "@/frame";
import type { BackupListing } from "./backup-operations";
import { backupWhen } from "./backup-text";

export interface RestoreBackupRequest {
  caseName: string;
  backups: BackupListing[];
}

export type RestoreBackupAnswer = null | { kind: "other" } | { kind: "backup"; backup: BackupListing };

/** The choice of one of a case's remembered backups. */
export function RestoreBackupDialog({
  request,
  onAnswer,
}: {
  request: RestoreBackupRequest | null;
  onAnswer(answer: RestoreBackupAnswer): void;
}) {
  // The first found backup is chosen from the first render on, so "Restore" can take the focus.
  const [chosenPath, setChosenPath] = useState<string | null>(null);
  useEffect(() => setChosenPath(null), [request]);
  const backups = request?.backups ?? [];
  const selected = backups.find((b) => b.found && b.path === chosenPath) ?? backups.find((b) => b.found) ?? null;
  const only = backups.length === 1 ? backups[0]! : null;
  return (
    <ModalDialog
      open={request !== null}
      title={request ? `Restore ${request.caseName}` : ""}
      onClose={() => onAnswer(null)}
      testId="restore-backup-dialog"
      initialFocusSelector="[data-testid=restore-backup-restore]"
    >
      {request && (
        <>
          {only ? (
            <p className="mt-3">
              {only.found
                ? `Replace ${request.caseName} with the backup from ${backupWhen(only.createdAtIso)}?`
                : `The backup from ${backupWhen(only.createdAtIso)} has been moved or deleted.`}
            </p>
          ) : (
            <fieldset className="mt-3 grid gap-2">
              <legend className="sr-only">{`Backups of ${request.caseName}`}</legend>
              {backups.map((backup) => (
                <label key={backup.path} className="flex items-center gap-2 rounded border border-border px-3 py-2 has-disabled:opacity-50">
                  <input
                    type="radio"
                    name="restore-backup"
                    disabled={!backup.found}
                    checked={selected?.path === backup.path}
                    onChange={() => setChosenPath(backup.path)}
                  />
                  <span className="font-medium text-navy">{backupWhen(backup.createdAtIso, { capitalize: true })}</span>
                  <span className="text-sm text-ink">
                    {backup.found ? `${backup.pageCount ?? 0} ${backup.pageCount === 1 ? "page" : "pages"}` : "Moved or deleted"}
                  </span>
                </label>
              ))}
            </fieldset>
          )}
          <p className="mt-3 text-sm text-ink">The case as it is now is kept beside it, in the same folder. Nothing is deleted.</p>
          <div className="mt-6 flex flex-wrap justify-end gap-2">
            <Button variant="outline" onClick={() => onAnswer({ kind: "other" })}>
              Choose another backup…
            </Button>
            <Button variant="outline" onClick={() => onAnswer(null)}>
              Cancel
            </Button>
            <Button
              data-testid="restore-backup-restore"
              disabled={!selected?.found}
              onClick={() => selected && onAnswer({ kind: "backup", backup: selected })}
            >
              Restore
            </Button>
          </div>
        </>
      )}
    </ModalDialog>
  );
}
