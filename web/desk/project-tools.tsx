"use client";

import "./desk.css";

import { useRef, useState, type FocusEvent, type MouseEvent } from "react";

import { Button } from "@/frame";

import { holdProjectRename, renameOnLeave, runAfterProjectRename, type TypedName } from "./project-rename";
import { useDesk, useDeskActions } from "./use-desk";

const REMEMBER_MS = 400;

/**
 * Handlers that select a field's whole text on focus; the mouse-up of the click that focused it is
 * cancelled, so that click does not put the caret back and undo the selection.
 */
export function selectAllOnFocus() {
  let remembered: HTMLInputElement | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    onFocus(event: FocusEvent<HTMLInputElement>) {
      const field = event.currentTarget;
      field.select();
      remembered = field;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => (remembered = null), REMEMBER_MS);
    },
    onMouseUp(event: MouseEvent<HTMLInputElement>) {
      if (remembered !== event.currentTarget) return;
      remembered = null;
      event.preventDefault();
    },
  };
}

function ProjectNameField({ desktop }: { desktop: boolean }) {
  const view = useDesk((s, d) => ({ project: s.project, projects: s.projects, disabled: d.busy || !s.visitReady }));
  const actions = useDeskActions();
  const [typed, setTyped] = useState<TypedName | null>(null);
  const select = useRef(selectAllOnFocus()).current;
  // A name typed for another project is that project's: it is never shown for, or saved into, this one.
  const mine = typed && typed.projectId === view.project.id ? typed : null;
  const leave = () => {
    const rename = renameOnLeave(mine, [view.project]);
    setTyped(null);
    if (rename) void holdProjectRename(actions.handleRename(rename.name));
  };
  return (
    <label className="review-field project-name-field">
      <span>Project name</span>
      <input
        value={mine?.text ?? view.project.name}
        maxLength={80}
        disabled={view.disabled}
        data-testid="project-name"
        onChange={(e) => setTyped({ projectId: view.project.id, text: e.target.value })}
        onBlur={leave}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
        }}
        {...select}
      />
      <span className="desk-hint">
        {desktop
          ? "Rename the project here. This does not rename the case folder. The case name is in the case panel."
          : "Rename here. Saved in this browser when you leave the field."}
      </span>
    </label>
  );
}

function ProjectSwitcher() {
  const { projects, current } = useDesk((s) => ({ projects: s.projects, current: s.project.id }));
  const actions = useDeskActions();
  return (
    <label className="review-field">
      <span>Open project</span>
      <select value={current} onChange={(e) => void runAfterProjectRename(() => actions.switchProject(e.target.value))}>
        {projects.map((p) => (
          <option key={p.id} value={p.id}>
            {p.archived ? `${p.name} (archived)` : p.name}
          </option>
        ))}
      </select>
    </label>
  );
}

function WorkMode() {
  const { bates, tool } = useDesk((s, d) => ({ bates: d.batesProject, tool: s.selectedTool }));
  const actions = useDeskActions();
  const choose = (mode: "records" | "bates") => {
    actions.setWorkMode(mode);
    if (tool === "exhibit") actions.setSelectedTool(mode === "bates" ? "bates" : "record");
  };
  return (
    <div role="radiogroup" aria-label="Start here" className="review-group">
      <label className="review-radio">
        <input type="radio" name="work-mode" checked={!bates && tool !== "exhibit"} onChange={() => choose("records")} />
        Stamp records
      </label>
      <label className="review-radio">
        <input type="radio" name="work-mode" checked={bates && tool !== "exhibit"} onChange={() => choose("bates")} />
        Bates project
      </label>
      <label className="review-radio">
        <input type="radio" name="work-mode" checked={tool === "exhibit"} onChange={() => actions.setSelectedTool("exhibit")} />
        Exhibit labels
      </label>
    </div>
  );
}

/** The project backup buttons of a browser; nothing inside the desktop shell. */
export function ProjectActionButtons({ desktop }: { desktop: boolean }) {
  const busy = useDesk((_s, d) => d.busy);
  const actions = useDeskActions();
  const input = useRef<HTMLInputElement>(null);
  if (desktop) return null;
  return (
    <div className="project-actions">
      <Button size="sm" variant="outline" disabled={busy} onClick={() => void runAfterProjectRename(actions.handleDownloadBackup)}>
        Download project backup
      </Button>
      <Button size="sm" variant="outline" disabled={busy} onClick={() => input.current?.click()}>
        Restore backup
      </Button>
      <input
        ref={input}
        type="file"
        hidden
        accept="application/json,.json"
        aria-label="Project backup file"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) void runAfterProjectRename(() => actions.handleRestoreBackup(file));
        }}
      />
    </div>
  );
}

export function LiveProjectTools({
  desktop,
  showActions = true,
  showWorkMode = true,
  showSwitcher = true,
}: {
  desktop: boolean;
  showActions?: boolean;
  showWorkMode?: boolean;
  showSwitcher?: boolean;
}) {
  return (
    <div className="project-tools" data-testid="live-project-tools">
      {showSwitcher && <ProjectSwitcher />}
      <ProjectNameField desktop={desktop} />
      {showWorkMode && <WorkMode />}
      {showActions && <ProjectActionButtons desktop={desktop} />}
    </div>
  );
}
