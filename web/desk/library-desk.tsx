"use client";

import { useCallback, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";

import { ReadOnlyFence, useCaseReadOnly, useDesktopCase } from "@/frame";

import { ApplyBar } from "./apply-bar";
import { CaseBar } from "./case-bar";
import { CaseFolderPanel } from "./case-folder-panel";
import { DeskToolbar } from "./desk-toolbar";
import { DocumentColumnDrop } from "./document-column-drop";
import { LiveExhibitTools } from "./exhibit-tools";
import { HearingSetExhibits, ThisProject } from "./library-parts";
import { LivePacketTools } from "./packet-tools";
import { PageSheet } from "./page-sheet";
import { clampPanes, handleLimits, readStoredPanes, storePanes, type PaneSizes } from "./panes";
import { LivePrepBoard } from "./prep-board";
import { ProjectActionButtons, LiveProjectTools } from "./project-tools";
import { ProjectsBlock } from "./projects-block";
import { LiveRecordTools } from "./record-tools";
import { RemovedFiles } from "./removed-files";
import { ResizeHandle } from "./resize-handle";
import { useDesk } from "./use-desk";

function browserStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The desk's two resizable panes: sizes clamped to the desk's width, stored as whole pixels. */
function usePaneSizes(desk: React.RefObject<HTMLElement | null>) {
  const [sizes, setSizes] = useState<PaneSizes | null>(null);
  const latest = useRef(sizes);
  latest.current = sizes;
  const width = () => desk.current?.getBoundingClientRect().width ?? 0;
  const measured = (selector: string) => desk.current?.querySelector(selector)?.getBoundingClientRect().width ?? 0;

  useLayoutEffect(() => {
    const stored = readStoredPanes(browserStorage());
    if (stored) setSizes(clampPanes(width(), stored.library, stored.preparation));
    const resize = () => {
      const now = latest.current;
      if (!now) return;
      const next = clampPanes(width(), now.library, now.preparation);
      if (next.library === now.library && next.preparation === now.preparation) return;
      setSizes(next);
      storePanes(browserStorage(), next);
    };
    window.addEventListener("resize", resize);
    return () => window.removeEventListener("resize", resize);
    // Once, at the first layout.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const resize = useCallback((pane: "library" | "preparation", value: number) => {
    const now = latest.current;
    const library = pane === "library" ? value : (now?.library ?? measured(".case-library-pane"));
    const preparation = pane === "preparation" ? value : (now?.preparation ?? measured(".preparation-pane"));
    const next = clampPanes(width(), library, preparation);
    setSizes(next);
    storePanes(browserStorage(), next);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const limits = (pane: "library" | "preparation") => {
    const other = pane === "library" ? (latest.current?.preparation ?? measured(".preparation-pane")) : (latest.current?.library ?? measured(".case-library-pane"));
    return handleLimits(width(), other);
  };
  return { sizes, resize, limits, measured };
}

function ProjectFooter() {
  const view = useDesk((s) => ({
    ready: s.visitReady,
    project: s.project.name,
    file: s.source?.fileName ?? (s.currentSourceId ? s.sources.find((d) => d.id === s.currentSourceId)?.fileName : undefined) ?? null,
  }));
  return (
    <footer className="document-viewer__footer" data-testid="viewer-footer">
      <span>{view.file ?? "No file open"}</span>
      <span>{view.ready ? view.project : "Loading this visit…"}</span>
    </footer>
  );
}

function ToolPanel({ desktop }: { desktop: boolean }) {
  const tool = useDesk((s) => s.selectedTool);
  if (tool === "bates") return <LivePacketTools desktop={desktop} />;
  if (tool === "exhibit") return <LiveExhibitTools desktop={desktop} />;
  return <LiveRecordTools desktop={desktop} />;
}

export interface LibraryDeskSlots {
  /** The document list (its tools, the failed-files notice and the rows). */
  documentList: ReactNode;
  /** The drop zone with Choose files. */
  fileDrop: ReactNode;
  /** The marks drawn on the page frame. */
  pageMarks: ReactNode;
  /** The status alerts of the preparation pane. */
  statusAlerts: ReactNode;
  /** The marks strip above the tool panel and the active tool's remove button below it. */
  marksStrip: ReactNode;
  activeMark: ReactNode;
  pageBatesLabel: string | null;
}

export function LibraryDesk(slots: LibraryDeskSlots) {
  const desk = useRef<HTMLDivElement>(null);
  const viewer = useRef<HTMLElement>(null);
  const desktopCase = useDesktopCase();
  const desktop = desktopCase !== null;
  const readOnly = useCaseReadOnly();
  const caseId = desktopCase?.info?.id ?? null;
  const panes = usePaneSizes(desk);
  const style = panes.sizes
    ? ({ "--library-pane-width": `${panes.sizes.library}px`, "--preparation-pane-width": `${panes.sizes.preparation}px` } as CSSProperties)
    : undefined;
  return (
    <div ref={desk} className="integrated-desk" data-testid="integrated-desk" data-panes-resized={panes.sizes ? "" : undefined} style={style}>
      <CaseBar />
      <div className="integrated-desk__panes">
        <aside className="case-library-pane" aria-label="Projects and documents" data-testid="library-pane">
          <ProjectsBlock desktop={desktop} readOnly={readOnly} />
          <ThisProject />
          <HearingSetExhibits />
          <ReadOnlyFence>
            <LiveProjectTools desktop={desktop} showActions={false} showWorkMode={false} showSwitcher={false} />
          </ReadOnlyFence>
          {slots.documentList}
          <div className="case-library-pane__foot">
            {desktop && <RemovedFiles caseId={caseId} readOnly={readOnly} />}
            <ProjectActionButtons desktop={desktop} />
            <CaseFolderPanel readOnly={readOnly} />
          </div>
        </aside>
        <section ref={viewer} className="document-viewer" aria-label="Document viewer" data-testid="document-viewer">
          <ResizeHandle
            label="Resize the document and the project list"
            grows="right"
            value={panes.sizes?.library ?? null}
            limits={() => panes.limits("library")}
            measure={() => panes.measured(".case-library-pane")}
            onResize={(w) => panes.resize("library", w)}
            testId="resize-library"
          />
          <ResizeHandle
            label="Resize the document and preparation"
            grows="left"
            value={panes.sizes?.preparation ?? null}
            limits={() => panes.limits("preparation")}
            measure={() => panes.measured(".preparation-pane")}
            onResize={(w) => panes.resize("preparation", w)}
            testId="resize-preparation"
          />
          <DeskToolbar viewer={viewer} />
          <ReadOnlyFence>
            <DocumentColumnDrop fileDrop={slots.fileDrop} readOnly={readOnly} />
          </ReadOnlyFence>
          <div className="document-viewer__stage">
            <PageSheet marks={slots.pageMarks} />
          </div>
          <ProjectFooter />
        </section>
        <aside className="preparation-pane" aria-label="Preparation" data-testid="preparation-pane">
          <h2 className="font-heading text-xl text-navy">Preparation</h2>
          {slots.statusAlerts}
          <ReadOnlyFence>
            {slots.marksStrip}
            <LivePrepBoard variant="desk" />
            <ToolPanel desktop={desktop} />
            {slots.activeMark}
          </ReadOnlyFence>
          <ReadOnlyFence>
            <ApplyBar pageBatesLabel={slots.pageBatesLabel} desktop={desktop} />
          </ReadOnlyFence>
        </aside>
      </div>
    </div>
  );
}
