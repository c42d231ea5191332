"use client";

import { useEffect, useRef, type ReactNode } from "react";

import { Button } from "@/frame";

import { SAMPLE_FILES } from "./helpers";
import type { DeskTool } from "./helpers";
import { useDesk, useDeskActions } from "./use-desk";

const SAMPLE_LABELS = ["Use sample text message", "Use sample school notice", "Use sample Markdown note", "Use sample Word note", "Use sample email"];

const DUPLICATE_ADVICE: Record<DeskTool, string> = {
  record: "To stamp it again, for example the copy that came by mail after the email, apply the oskavel to the file already here; each stamp is its own record.",
  bates: "A production usually has each page once.",
  exhibit: "To make another exhibit from it, choose its pages on the right; a second copy is not needed.",
};

/** The skipped-duplicates sentence for the names skipped, the one opened and the selected tool. */
export function skippedDuplicatesText(names: readonly string[], opened: string | null, tool: DeskTool): string {
  const head =
    names.length === 1
      ? `${names[0]} is already in this project, so it was not added again.`
      : `${names.length} files are already in this project, so they were not added again: ${names.join(", ")}.`;
  return `${head}${opened ? ` ${opened} is open below.` : ""} ${DUPLICATE_ADVICE[tool]}`;
}

export function SampleMenu() {
  const actions = useDeskActions();
  const menu = useRef<HTMLDetailsElement>(null);
  useEffect(() => {
    const press = (event: PointerEvent) => {
      const open = menu.current;
      if (open?.open && !open.contains(event.target as Node)) open.open = false;
    };
    const key = (event: KeyboardEvent) => {
      const open = menu.current;
      if (event.key !== "Escape" || !open?.open) return;
      const inside = open.contains(document.activeElement);
      if (!inside && document.activeElement !== document.body && document.activeElement !== null) return;
      open.open = false;
      open.querySelector("summary")?.focus();
    };
    document.addEventListener("pointerdown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", press);
      document.removeEventListener("keydown", key);
    };
  }, []);
  return (
    <details ref={menu} className="sample-menu" data-testid="sample-menu">
      <summary>Sample files</summary>
      <div className="sample-menu__items">
        {SAMPLE_FILES.map((sample, i) => (
          <Button
            key={sample.path}
            size="sm"
            variant="ghost"
            onClick={() => {
              if (menu.current) menu.current.open = false;
              void actions.loadSample(sample);
            }}
          >
            {SAMPLE_LABELS[i]}
          </Button>
        ))}
      </div>
    </details>
  );
}

function CurrentFile({ readOnly }: { readOnly: boolean }) {
  const view = useDesk((s) => {
    const document = s.currentSourceId ? (s.sources.find((d) => d.id === s.currentSourceId) ?? null) : null;
    return {
      source: s.source,
      preparing: s.isPreparing,
      working: s.isPreparing || s.isStamping || s.isDeleting,
      reopened: s.reopened,
      record: s.currentId,
      document,
    };
  });
  const actions = useDeskActions();
  const block = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // A reopened record brings its file into view, with the focus on it for the keyboard.
    if (view.reopened && view.source && block.current) {
      block.current.focus({ preventScroll: true });
      block.current.scrollIntoView({ block: "start" });
    }
  }, [view.reopened, view.source]);
  if (!view.source || view.preparing) return null;
  const title = view.reopened ? "Reopened from this visit" : view.record ? "Stamped file open" : "New file ready";
  return (
    <div ref={block} tabIndex={-1} className="current-file" data-testid="current-file">
      <p className="desk-kicker">{title}</p>
      <p className="font-bold text-navy">{view.source.fileName}</p>
      <Button size="sm" variant="outline" disabled={view.working} onClick={actions.clearFile}>
        Close file
      </Button>
      {view.document && (
        <Button size="sm" variant="outline" disabled={view.working || readOnly} onClick={() => void actions.removeIncoming(view.document!)}>
          Remove from project…
        </Button>
      )}
    </div>
  );
}

function SkippedDuplicates() {
  const view = useDesk((s, d) => ({ skipped: s.skippedDuplicates, tool: s.selectedTool, busy: d.busy }));
  const actions = useDeskActions();
  if (!view.skipped) return null;
  const { names, opened } = view.skipped;
  return (
    <div role="status" className="skipped-duplicates" data-testid="skipped-duplicates">
      <p>{skippedDuplicatesText(names, opened, view.tool)}</p>
      <Button size="sm" onClick={actions.dismissSkippedDuplicates}>
        OK
      </Button>
      <Button size="sm" variant="outline" disabled={view.busy} onClick={() => void actions.addSkippedDuplicates()}>
        {names.length > 1 ? "Add second copies" : "Add a second copy"}
      </Button>
    </div>
  );
}

/** "Your files": the drop zone (drawn by the file intake), the samples, the open file and skipped duplicates. */
export function DocumentColumnDrop({ fileDrop, readOnly }: { fileDrop: ReactNode; readOnly: boolean }) {
  return (
    <section className="document-column-drop" aria-label="Your files" data-testid="document-column-drop">
      <h3 className="desk-kicker">Your files</h3>
      <div className="document-column-drop__intake">
        {fileDrop}
        <SampleMenu />
      </div>
      <CurrentFile readOnly={readOnly} />
      <SkippedDuplicates />
    </section>
  );
}
