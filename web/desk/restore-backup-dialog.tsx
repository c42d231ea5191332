"use client";

/** The choice of one of a case's remembered backups to restore it from. */

import { useId, useState } from "react";
import { Button, ModalDialog } from "@/frame";
import type { RestoreAnswer } from "./controller";
import { backupWhen } from "./desk-backups";
import type { RestoreRequestState } from "./state";

const pages = (n: number | undefined) => (n === 1 ? "1 page" : `${n ?? 0} pages`);

export function RestoreBackupDialog({ request, onAnswer }: { request: RestoreRequestState | null; onAnswer: (answer: RestoreAnswer) => void }) {
  // The choice belongs to the request it was made in: a new request starts on its first found backup,
  // already at the first render, so "Restore" can take the focus.
  const [choice, setChoice] = useState<{ request: RestoreRequestState | null; index: number }>({ request: null, index: -1 });
  const selected = request && choice.request === request ? choice.index : (request?.backups.findIndex((b) => b.found) ?? -1);
  const setSelected = (index: number) => setChoice({ request, index });
  const group = useId();
  const chosen = request && selected >= 0 ? request.backups[selected] : undefined;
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
          {request.backups.length === 1 ? (
            <p className="mt-3">
              {request.backups[0]!.found
                ? `Replace ${request.caseName} with the backup from ${backupWhen(request.backups[0]!.createdAtIso)}?`
                : `The backup from ${backupWhen(request.backups[0]!.createdAtIso)} has been moved or deleted.`}
            </p>
          ) : (
            <fieldset className="mt-3 space-y-1">
              <legend className="sr-only">{`Backups of ${request.caseName}`}</legend>
              {request.backups.map((backup, i) => (
                <label key={backup.path} className="flex items-center gap-2">
                  <input
                    type="radio"
                    name={group}
                    checked={selected === i}
                    disabled={!backup.found}
                    onChange={() => setSelected(i)}
                  />
                  <span>{backupWhen(backup.createdAtIso, { capitalize: true })}</span>
                  <span className="text-muted-foreground">{backup.found ? pages(backup.pageCount) : "Moved or deleted"}</span>
                </label>
              ))}
            </fieldset>
          )}
          <p className="mt-3">The case as it is now is kept beside it, in the same folder. Nothing is deleted.</p>
          <div className="mt-6 flex flex-wrap justify-end gap-2">
            <Button variant="outline" onClick={() => onAnswer({ kind: "other" })}>
              Choose another backup…
            </Button>
            <Button variant="outline" onClick={() => onAnswer(null)}>
              Cancel
            </Button>
            <Button
              data-testid="restore-backup-restore"
              disabled={!chosen?.found}
              onClick={() => chosen && onAnswer({ kind: "backup", backup: chosen })}
            >
              Restore
            </Button>
          </div>
        </>
      )}
    </ModalDialog>
  );
}
