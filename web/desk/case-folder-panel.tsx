"use client";

import { useRef, useState } from "react";

import { Button, friendlyPath, shellBridge, useDesktopCase, type LinkProblem } from "@/frame";

import { selectAllOnFocus } from "./project-tools";
import { useDesk, useDeskActions } from "./use-desk";

export function problemLine(problem: LinkProblem): string {
  return `${problem.fileName}: ${problem.status === "missing" ? "moved or deleted" : "changed since it was added"}`;
}

export const countWord = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function CaseNameField({ caseId, name, disabled }: { caseId: string; name: string; disabled: boolean }) {
  const actions = useDeskActions();
  // The name typed stays with the case it was typed for.
  const [typed, setTyped] = useState<{ caseId: string; text: string } | null>(null);
  const select = useRef(selectAllOnFocus()).current;
  const mine = typed?.caseId === caseId ? typed : null;
  const leave = () => {
    const text = mine?.text.trim() ?? "";
    setTyped(null);
    if (text && text !== name) void actions.handleRenameCase(text);
  };
  return (
    <label className="review-field">
      <span>Case name</span>
      <input
        value={mine?.text ?? name}
        maxLength={80}
        disabled={disabled}
        data-testid="case-name-field"
        onChange={(e) => setTyped({ caseId, text: e.target.value })}
        onBlur={leave}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
        }}
        {...select}
      />
    </label>
  );
}

export function CaseFolderPanel({ readOnly }: { readOnly: boolean }) {
  const desktop = useDesktopCase();
  const busy = useDesk((_s, d) => d.busy);
  const actions = useDeskActions();
  const [confirming, setConfirming] = useState(false);
  const info = desktop?.info;
  if (!desktop || !info) return null;
  const { problems, exportNotices } = desktop;
  return (
    <section className="case-folder-panel" aria-label="Case folder" data-testid="case-folder-panel">
      <p className="desk-kicker">Case folder</p>
      <CaseNameField caseId={info.id} name={info.name} disabled={busy || readOnly} />
      <p className="desk-hint">{`Saved in ${friendlyPath(info.path)}`}</p>
      <Button size="sm" variant="outline" onClick={() => void shellBridge().reveal({ caseId: info.id }).catch(() => undefined)}>
        Show in Finder
      </Button>
      <p className="desk-hint">{info.storageMode === "linked" ? "Files used from your folders" : "Protected copies of your files"}</p>
      {info.syncService && (
        <p className="desk-hint">{`This case is in ${info.syncService}. Open it on one computer at a time. While it is open here, Tessivane marks it as open on ${desktop.computerName}.`}</p>
      )}
      {problems.length > 0 && (
        <div className="case-folder-panel__problems" role="status">
          <p className="font-bold">{`${countWord(problems.length, "original needs", "originals need")} attention`}</p>
          <ul>
            {problems.map((p) => (
              <li key={p.id}>{problemLine(p)}</li>
            ))}
          </ul>
          <p>Tessivane will not use a different file in its place. Put the original back, or remove it from the case.</p>
        </div>
      )}
      {exportNotices.length > 0 && (
        <div className="case-folder-panel__problems" role="status">
          <p className="font-bold">{`${countWord(exportNotices.length, "export folder needs", "export folders need")} attention`}</p>
          <ul>
            {exportNotices.map((n) => (
              <li key={n}>{n}</li>
            ))}
          </ul>
          <p>Nothing was deleted. Anything Tessivane moved aside is in Case data › Recovered exports.</p>
        </div>
      )}
      {info.storageMode === "linked" &&
        (confirming ? (
          <div className="case-folder-panel__confirm">
            <p>Copy every original this case uses into its Originals folder? The case will then keep its own copies. This cannot be switched back. Your originals are not changed.</p>
            <Button size="sm" disabled={busy || readOnly} onClick={() => void actions.handleSwitchToCopies()}>
              Switch to copies
            </Button>
            <Button size="sm" variant="outline" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
          </div>
        ) : (
          <Button size="sm" variant="outline" disabled={readOnly} onClick={() => setConfirming(true)}>
            Keep copies in the case instead…
          </Button>
        ))}
    </section>
  );
}
