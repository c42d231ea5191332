"use client";

import { useEffect, useState } from "react";

import { Button, ModalDialog, shellBridge } from "@/frame";
import { errorText, isRecord } from "@/engine";

import { formatBytes } from "@/backups";
import { useDesk, useDeskActions } from "./use-desk";

export interface RemovedEntry {
  name: string;
  path: string;
  byteSize?: number;
  removedAtIso?: string;
  projectName?: string;
  projectId?: string;
}

export function removedEntriesOf(list: unknown): RemovedEntry[] {
  if (!Array.isArray(list)) return [];
  return list.filter((item): item is RemovedEntry => isRecord(item) && typeof item.name === "string" && typeof item.path === "string");
}

/** "12.0 KB · removed Mar 4, 2026, 10:00 AM from Smith" — each part only when known. */
export function removedDetail(entry: RemovedEntry): string {
  let text = typeof entry.byteSize === "number" ? formatBytes(entry.byteSize) : "";
  const when = entry.removedAtIso ? new Date(entry.removedAtIso) : null;
  if (when && !Number.isNaN(when.getTime())) {
    text += ` · removed ${when.toLocaleString("en-US", { dateStyle: "medium", timeStyle: "short" })}`;
  }
  if (entry.projectName) text += ` from ${entry.projectName}`;
  return text;
}

export function RemovedFiles({ caseId, readOnly }: { caseId: string | null; readOnly: boolean }) {
  const view = useDesk((s, d) => ({ projectId: s.project.id, projectName: s.project.name, count: s.sources.length, busy: d.busy }));
  const actions = useDeskActions();
  const [list, setList] = useState<RemovedEntry[]>([]);
  const [open, setOpen] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [refresh, setRefresh] = useState(0);

  useEffect(() => {
    if (!caseId) return;
    let current = true;
    shellBridge()
      .listRemoved(caseId)
      .then((entries) => current && setList(removedEntriesOf(entries)))
      // A failed read shows nothing new.
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [caseId, view.projectId, view.count, refresh]);

  if (!caseId || (list.length === 0 && !open)) return null;
  const off = working || view.busy || readOnly;
  const putBack = async (entry: RemovedEntry) => {
    setWorking(true);
    setProblem(null);
    const message = await actions.handlePutBackRemoved(entry);
    setWorking(false);
    if (message) setProblem(message);
    else setOpen(false);
    setRefresh((n) => n + 1);
  };
  const deleteForGood = async (entry: RemovedEntry) => {
    const yes = await actions.askConfirm({
      title: `Delete ${entry.name} for good?`,
      message: `Tessivane's copy of ${entry.name} is deleted and cannot be put back. Productions and hearing sets you already exported do not change, and the file you brought in from your computer stays where it is.`,
      confirmLabel: "Delete for good",
      destructive: true,
    });
    if (!yes) return;
    setWorking(true);
    setProblem(null);
    try {
      await shellBridge().deleteRemoved(caseId, entry.name);
    } catch (error) {
      setProblem(errorText(error, `${entry.name} could not be deleted.`));
    }
    setWorking(false);
    setRefresh((n) => n + 1);
  };
  return (
    <>
      <Button variant="outline" size="sm" data-testid="removed-files-button" onClick={() => setOpen(true)}>
        {`Removed files (${list.length})`}
      </Button>
      <ModalDialog open={open} title="Removed files" onClose={() => setOpen(false)} testId="removed-files-dialog">
        <p className="mt-2">
          {`Tessivane's copies of files removed from a project in this case, newest first. Put one back in the project it came from (or in ${view.projectName} if that project is archived or gone), or delete it for good. Your own files on this Mac were never changed.`}
        </p>
        {problem && (
          <p role="alert" className="desk-problem">
            {problem}
          </p>
        )}
        {list.length === 0 ? (
          <p className="mt-3">Nothing is in Removed files now.</p>
        ) : (
          <ul className="removed-files__list">
            {list.map((entry) => (
              <li key={entry.path} className="removed-files__row">
                <span className="font-bold">{entry.name}</span>
                <span className="desk-hint">{removedDetail(entry)}</span>
                <Button size="xs" variant="outline" disabled={off} onClick={() => void putBack(entry)}>
                  Put back
                </Button>
                <Button size="xs" variant="outline" disabled={off} onClick={() => void deleteForGood(entry)}>
                  Delete for good…
                </Button>
              </li>
            ))}
          </ul>
        )}
        <div className="mt-4 flex justify-end">
          <Button onClick={() => setOpen(false)}>Done</Button>
        </div>
      </ModalDialog>
    </>
  );
}
