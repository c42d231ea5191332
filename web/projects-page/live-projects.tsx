"use client";

import { ArrowDown, ArrowUp, GripVertical } from "lucide-react";
import Link from "next/link";
import { useEffect, useLayoutEffect, useRef, useState, type ComponentType, type PointerEvent as ReactPointerEvent } from "react";

import { NewProjectButton } from "@/desk";
import { Button, liveProjectHref, useCaseReadOnly, useDesktopCase } from "@/frame";
import {
  handleKeyStep,
  mayReorderProjects,
  moveByOne,
  previewOrder,
  projectLists,
  recordCountText,
  sameOrder,
  trackSlots,
  type SlotTracker,
} from "./projects-page";
import { PROJECT_TYPE_LABEL, projectContentsLabel, type ProjectType } from "@/projects";

export interface ProjectsPageProject {
  id: string;
  name: string;
  type?: string;
  archived?: boolean;
  stampCount?: number;
  sourceCount?: number;
  exhibitCount?: number;
}

/** What the Projects page reads of the desk controller and calls on it. */
export interface ProjectsVisit {
  projects: readonly ProjectsPageProject[];
  cases: readonly { id: string; name: string }[];
  project: { id: string; caseId: string };
  visitReady: boolean;
  busy: boolean;
  savingProjectOrder: boolean;
  switchProject(id: string): Promise<unknown>;
  handleArchiveProject(id: string): Promise<unknown>;
  handleUnarchiveProject(id: string): Promise<unknown>;
  handleArrangeProjects(ids: readonly string[]): void;
  handleMoveProject(id: string, step: number): void;
  handleCreateCaseProject(type: string, name: string): Promise<unknown>;
}

export interface LiveProjectsProps {
  visit: ProjectsVisit;
  runAfterProjectRename(action: () => unknown): void;
  navigate(path: string): void;
  StatusAlerts?: ComponentType;
  ActionButtons?: ComponentType;
}

const INTRO =
  "Each project is one piece of work in the case: a discovery response, a hearing, a trial. Open one to work on it at the desk. Put them in the order you work on them: drag a folder by its handle, or use Earlier and Later.";
const ARCHIVE_TEXT =
  "Archived projects keep their files, Bates numbers, and exported files. Bring one back to work on it again; it returns to its place in the list above.";
const MOVE_EASING = "cubic-bezier(.2,.7,.3,1)";
const DRAGGING_CLASS = "is-dragging-project";

type Control = "earlier" | "later" | "handle";

interface DragState {
  id: string;
  slot: number | null;
  client: { x: number; y: number };
  offset: { x: number; y: number };
  size: { width: number; height: number };
}

const typeLabel = (type: string | undefined) => PROJECT_TYPE_LABEL[(type ?? "general") as ProjectType] ?? PROJECT_TYPE_LABEL.general;
const contentsLine = (p: ProjectsPageProject) =>
  `${projectContentsLabel({ type: (p.type ?? "general") as ProjectType, exhibitCount: p.exhibitCount ?? 0, sourceCount: p.sourceCount ?? 0 })} · ${recordCountText(p.stampCount ?? 0)}`;
const pageScroll = () => ({ x: window.scrollX, y: window.scrollY });
const prefersReducedMotion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

export function LiveProjects({ visit, runAfterProjectRename, navigate, StatusAlerts, ActionButtons }: LiveProjectsProps) {
  const desktop = useDesktopCase() !== null;
  const readOnly = useCaseReadOnly();
  const openId = visit.project.id;
  const caseName = visit.cases.find((c) => c.id === visit.project.caseId)?.name ?? null;
  const projects = visit.projects.map((p) => ({ ...p, archived: p.archived === true }));
  const { main, archived } = projectLists(projects, openId);
  const mainIds = main.map((p) => p.id);
  const mainKey = mainIds.join("\n");
  const mayReorder = mayReorderProjects({ busy: visit.busy, readOnly, mainCount: main.length });

  const [announcement, setAnnouncement] = useState("");
  const [drag, setDrag] = useState<DragState | null>(null);
  const focusAfter = useRef<{ id: string; control: Control } | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const tracker = useRef<SlotTracker | null>(null);
  const dragKey = useRef<string | null>(null);
  const positions = useRef(new Map<string, DOMRect>());

  const shownIds = drag ? previewOrder(mainIds, drag.id, drag.slot) : mainIds;
  const byId = new Map(main.map((p) => [p.id, p]));

  const endDrag = () => {
    tracker.current = null;
    dragKey.current = null;
    document.documentElement.classList.remove(DRAGGING_CLASS);
    setDrag(null);
  };

  // A change of the list under a drag (a save, another window) ends it without change.
  useEffect(() => {
    if (dragKey.current !== null && dragKey.current !== mainKey) endDrag();
  }, [mainKey]);

  // While dragging: a scroll moves the pointer over the page; a release or cancel elsewhere ends it.
  useEffect(() => {
    if (!drag) return;
    const onScroll = () => {
      const slot = tracker.current?.scrolled(pageScroll());
      if (slot !== undefined) setDrag((d) => (d ? { ...d, slot } : d));
    };
    const onOutside = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (!target?.closest?.("[data-project-handle]")) endDrag();
    };
    window.addEventListener("scroll", onScroll, true);
    document.addEventListener("pointerup", onOutside);
    document.addEventListener("pointercancel", onOutside);
    return () => {
      window.removeEventListener("scroll", onScroll, true);
      document.removeEventListener("pointerup", onOutside);
      document.removeEventListener("pointercancel", onOutside);
    };
  }, [drag !== null]);

  useEffect(() => () => document.documentElement.classList.remove(DRAGGING_CLASS), []);

  // Slide folders from where they were to where they are now.
  const shownKey = shownIds.join("\n") + "|" + archived.map((p) => p.id).join("\n");
  useLayoutEffect(() => {
    const root = listRef.current?.ownerDocument;
    if (!root) return;
    const now = new Map<string, DOMRect>();
    root.querySelectorAll<HTMLElement>("[data-project-folder]").forEach((el) => {
      now.set(el.dataset.projectFolder!, el.getBoundingClientRect());
    });
    const reduce = prefersReducedMotion();
    for (const [id, rect] of now) {
      const before = positions.current.get(id);
      if (!before || reduce || id === drag?.id) continue;
      const dx = before.left - rect.left;
      const dy = before.top - rect.top;
      if (Math.abs(dx) <= 1 && Math.abs(dy) <= 1) continue;
      const el = root.querySelector<HTMLElement>(`[data-project-folder="${CSS.escape(id)}"]`);
      el?.animate?.([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: "none" }], { duration: 180, easing: MOVE_EASING });
    }
    positions.current = now;
  }, [shownKey]);

  // After a move, the focus stays on the control that made it.
  useEffect(() => {
    const wanted = focusAfter.current;
    if (!wanted) return;
    focusAfter.current = null;
    const root = listRef.current;
    const find = (control: Control) =>
      root?.querySelector<HTMLElement>(`[data-project-control="${control}"][data-project-id="${CSS.escape(wanted.id)}"]`);
    const target = find(wanted.control);
    if (target && !(target as HTMLButtonElement).disabled) target.focus();
    else find("handle")?.focus();
  }, [visit.projects]);

  const move = (project: ProjectsPageProject, step: -1 | 1, control: Control) => {
    const planned = moveByOne(main, project.id, step);
    if (!planned) return;
    focusAfter.current = { id: project.id, control };
    setAnnouncement(planned.announcement);
    visit.handleMoveProject(project.id, step);
  };

  const startDrag = (event: ReactPointerEvent<HTMLElement>, project: ProjectsPageProject) => {
    if (event.button !== 0 || !mayReorder) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const root = listRef.current;
    if (!root) return;
    root.ownerDocument.querySelectorAll<HTMLElement>("[data-project-folder]").forEach((el) => el.getAnimations?.().forEach((a) => a.finish()));
    const rects = mainIds.map((id) => {
      const el = root.querySelector<HTMLElement>(`[data-main-folder="${CSS.escape(id)}"]`);
      const r = el?.getBoundingClientRect();
      return { left: r?.left ?? 0, top: r?.top ?? 0, width: r?.width ?? 0, height: r?.height ?? 0 };
    });
    const own = rects[mainIds.indexOf(project.id)] ?? { left: 0, top: 0, width: 0, height: 0 };
    tracker.current = trackSlots(rects, pageScroll());
    dragKey.current = mainKey;
    document.documentElement.classList.add(DRAGGING_CLASS);
    setDrag({
      id: project.id,
      slot: null,
      client: { x: event.clientX, y: event.clientY },
      offset: { x: event.clientX - own.left, y: event.clientY - own.top },
      size: { width: own.width, height: own.height },
    });
  };
  const moveDrag = (event: ReactPointerEvent<HTMLElement>) => {
    if (!tracker.current) return;
    const client = { x: event.clientX, y: event.clientY };
    const slot = tracker.current.pointer(client, pageScroll());
    setDrag((d) => (d ? { ...d, slot, client } : d));
  };
  const dropDrag = () => {
    const current = drag;
    endDrag();
    if (!current) return;
    const order = previewOrder(mainIds, current.id, current.slot);
    if (!sameOrder(order, mainIds)) visit.handleArrangeProjects(order);
  };

  const folder = (project: ProjectsPageProject & { archived: boolean }, inMain: boolean, index: number, shownAt?: number) => {
    const isOpen = project.id === openId;
    const placeholder = drag?.id === project.id;
    return (
      <li
        key={project.id}
        data-project-folder={project.id}
        {...(inMain ? { "data-main-folder": project.id } : {})}
        style={shownAt === undefined ? undefined : { order: shownAt }}
        className={`project-folder relative flex flex-wrap items-center gap-3 rounded border border-manila-line bg-manila px-4 py-3 ${placeholder ? "project-folder--placeholder" : ""}`}
        data-testid="project-folder"
      >
        <div className={placeholder ? "invisible flex flex-1 flex-wrap items-center gap-3" : "flex flex-1 flex-wrap items-center gap-3"}>
          {inMain && mayReorder && (
            <button
              type="button"
              className="cursor-grab touch-none rounded p-1 text-navy outline-none focus-visible:ring-2 focus-visible:ring-ring"
              aria-label={`Drag to reorder ${project.name}, or use the arrow keys`}
              title="Drag to reorder"
              data-project-handle=""
              data-project-control="handle"
              data-project-id={project.id}
              onPointerDown={(event) => startDrag(event, project)}
              onPointerMove={moveDrag}
              onPointerUp={dropDrag}
              onPointerCancel={endDrag}
              onLostPointerCapture={() => {
                if (tracker.current) endDrag();
              }}
              onKeyDown={(event) => {
                const step = handleKeyStep(event.key);
                if (step === null) return;
                event.preventDefault();
                move(project, step, "handle");
              }}
            >
              <GripVertical className="size-4" aria-hidden="true" />
            </button>
          )}
          <div className="min-w-0 flex-1">
            <p className="text-xs uppercase tracking-wide text-teal">
              {typeLabel(project.type)}
              {isOpen && <span className="ml-2 rounded bg-teal px-1.5 py-0.5 normal-case tracking-normal text-white">On the desk</span>}
              {!isOpen && project.archived && <span className="ml-2 rounded bg-ink px-1.5 py-0.5 normal-case tracking-normal text-white">Archived</span>}
            </p>
            <h3 className="font-heading text-lg font-semibold text-navy">
              <Link href={liveProjectHref(project.id)} className="hover:underline">
                {project.name}
              </Link>
            </h3>
            <p className="text-sm text-ink">{contentsLine(project)}</p>
          </div>
          <div className="flex flex-wrap items-center gap-2">
            {!isOpen && project.archived ? (
              <Button size="sm" variant="outline" disabled={visit.busy || readOnly} onClick={() => void visit.handleUnarchiveProject(project.id)}>
                Bring back
              </Button>
            ) : (
              <>
                <Button
                  size="sm"
                  disabled={visit.busy}
                  onClick={() => {
                    if (isOpen) navigate("/");
                    else void Promise.resolve(visit.switchProject(project.id)).then(() => navigate("/"));
                  }}
                >
                  {isOpen ? "Back to the desk" : "Open at the desk"}
                </Button>
                <Button size="sm" variant="outline" disabled={visit.busy || readOnly} onClick={() => void visit.handleArchiveProject(project.id)}>
                  Archive…
                </Button>
              </>
            )}
            {inMain && main.length > 1 && (
              <>
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={`Move ${project.name} earlier`}
                  disabled={!mayReorder || index === 0}
                  data-project-control="earlier"
                  data-project-id={project.id}
                  onClick={() => move(project, -1, "earlier")}
                >
                  <ArrowUp className="size-4" aria-hidden="true" />
                  Earlier
                </Button>
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={`Move ${project.name} later`}
                  disabled={!mayReorder || index === main.length - 1}
                  data-project-control="later"
                  data-project-id={project.id}
                  onClick={() => move(project, 1, "later")}
                >
                  <ArrowDown className="size-4" aria-hidden="true" />
                  Later
                </Button>
              </>
            )}
          </div>
        </div>
      </li>
    );
  };

  const lifted = drag ? byId.get(drag.id) : undefined;
  return (
    <section className="px-6 py-8" data-testid="projects-page">
      <p className="desk-kicker">
        {desktop && caseName ? (
          <>
            <Link href="/cases/" className="underline">
              Cases
            </Link>
            {" › "}
            {caseName}
          </>
        ) : (
          "Case preparation"
        )}
      </p>
      <h1 className="font-heading text-3xl font-semibold text-navy">{desktop && caseName ? `Projects in ${caseName}` : "Projects"}</h1>
      <p className="mt-2 max-w-3xl text-ink">{INTRO}</p>
      <div className="mt-5 flex flex-wrap items-center gap-2">
        <NewProjectButton
          variant="default"
          caseName={caseName}
          disabled={visit.busy || readOnly}
          runAfterProjectRename={runAfterProjectRename}
          createProject={(type, name) => visit.handleCreateCaseProject(type, name)}
        />
        {ActionButtons && <ActionButtons />}
      </div>
      {StatusAlerts && (
        <div className="mt-4">
          <StatusAlerts />
        </div>
      )}
      <p className="sr-only" aria-live="polite" data-testid="projects-announcement">
        {announcement}
      </p>
      <div ref={listRef}>
        {!visit.visitReady && <p className="mt-6 text-ink">Loading projects…</p>}
        <ul className="mt-6 grid gap-3" aria-label="Projects" aria-busy={visit.savingProjectOrder || undefined} data-testid="projects-list">
          {/* The folders keep their place in the page while a drag shows its order, so the
              handle holding the pointer is never moved out from under it. */}
          {main.map((project, index) => folder(project, true, index, shownIds.indexOf(project.id)))}
        </ul>
        {archived.length > 0 && (
          <section className="mt-10" aria-labelledby="archived-projects-heading">
            <h2 id="archived-projects-heading" className="font-heading text-xl font-semibold text-navy">
              Archived
            </h2>
            <p className="mt-1 max-w-3xl text-sm text-ink">{ARCHIVE_TEXT}</p>
            <ul className="mt-3 grid gap-3" aria-label="Archived projects" data-testid="archived-projects-list">
              {archived.map((project, index) => folder(project, false, index))}
            </ul>
          </section>
        )}
      </div>
      {drag && lifted && (
        <div
          className="pointer-events-none fixed z-50 rounded border border-manila-line bg-manila px-4 py-3 shadow-lg"
          style={{ left: drag.client.x - drag.offset.x, top: drag.client.y - drag.offset.y, width: drag.size.width, height: drag.size.height }}
          aria-hidden="true"
          data-testid="project-folder-lifted"
        >
          <p className="text-xs uppercase tracking-wide text-teal">{typeLabel(lifted.type)}</p>
          <p className="font-heading text-lg font-semibold text-navy">{lifted.name}</p>
          <p className="text-sm text-ink">{contentsLine(lifted)}</p>
        </div>
      )}
    </section>
  );
}
