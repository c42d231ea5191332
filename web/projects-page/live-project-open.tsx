"use client";

import Link from "next/link";
import { useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";

import { exhibitHeading } from "@/builders";
import { LIVE_PROJECTS_PATH, liveProjectHref } from "@/frame";
import { documentLaneForView, documentTree, type DocumentLaneRow, type DocumentTree, type StoredDocumentFolders } from "@/projects";
import { documentRowLine, exhibitLine, followOpenProject, FOLLOW_START, projectPageView } from "./project-page";

export interface ProjectOpenSource {
  id: string;
  fileName: string;
  pageCount?: number;
  printable?: unknown;
  status?: string;
  error?: string;
}

export interface ProjectOpenExhibit {
  id: string;
  sourceId?: string | null;
  pageStart: number;
  pageEnd: number;
  party?: string | null;
  designation: string;
}

/** What the project page reads of the desk controller and calls on it. */
export interface ProjectOpenVisit<S extends ProjectOpenSource = ProjectOpenSource, E extends ProjectOpenExhibit = ProjectOpenExhibit> {
  project: { id: string; name: string };
  projects: readonly { id: string }[];
  sources: readonly S[];
  stamps: readonly { id: string }[];
  exhibits: readonly E[];
  documentFolders: unknown;
  documentTree?: DocumentTree;
  currentSourceId: string | null;
  visitReady: boolean;
  busy: boolean;
  isBuildingExhibit: boolean;
  switchProject(id: string): Promise<unknown>;
  selectLiveDocument(source: S): Promise<unknown>;
  reopenExhibit(exhibit: E): Promise<unknown>;
  downloadExhibit(exhibit: E): Promise<unknown>;
  arrangeDocuments(change: { kind: "set-folder-open"; folderId: string; open: boolean }): Promise<unknown>;
}

/** The desk's pieces the workspace shows; each is left out while it is not given. */
export interface ProjectOpenPieces<S extends ProjectOpenSource = ProjectOpenSource> {
  StatusAlerts?: ComponentType;
  ProjectTools?: ComponentType;
  PrepBoard?: ComponentType;
  /** Page 1 of a printable document, small in a row or large in the preview. */
  SourceFace?: ComponentType<{ source: S; compact: boolean }>;
  FolderBlock?: ComponentType<{ row: Extract<DocumentLaneRow, { kind: "folder" | "loose" }>; disabled: boolean; onToggle(open: boolean): void }>;
  titleFromFileName?(name: string): string;
  sourceStatusLabel?(source: S): string;
}

export interface LiveProjectOpenProps<S extends ProjectOpenSource, E extends ProjectOpenExhibit> {
  /** The trimmed `id` of the address, or null. */
  pageId: string | null;
  visit: ProjectOpenVisit<S, E>;
  pieces?: ProjectOpenPieces<S>;
  /** Runs a page action once a project name still being saved has settled. */
  runAfterProjectRename(action: () => unknown): void;
  navigate(path: string): void;
  replace(path: string): void;
}

function Heading({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <>
      <p className="desk-kicker">Project workspace</p>
      <Link href={LIVE_PROJECTS_PATH} className="text-sm font-medium text-teal underline">
        All projects
      </Link>
      <h1 className="mt-2 font-heading text-3xl font-semibold text-navy">{title}</h1>
      {children}
    </>
  );
}

export function LiveProjectOpen<S extends ProjectOpenSource, E extends ProjectOpenExhibit>(props: LiveProjectOpenProps<S, E>) {
  const { pageId, visit, pieces = {} } = props;
  const inList = pageId !== null && visit.projects.some((p) => p.id === pageId);
  const view = projectPageView({ pageId, visitReady: visit.visitReady, inList, openId: visit.project.id });

  // The page asks for its project once per id and follows the desk after it arrived.
  const follow = useRef(FOLLOW_START);
  const latest = useRef(props);
  latest.current = props;
  useEffect(() => {
    if (pageId === null) return;
    const step = followOpenProject(follow.current, { visitReady: visit.visitReady, pageId, openId: visit.project.id, inList });
    follow.current = step.state;
    if (step.action.kind === "replace") latest.current.replace(liveProjectHref(step.action.id));
    else if (step.action.kind === "switch") {
      const id = step.action.id;
      latest.current.runAfterProjectRename(() => latest.current.visit.switchProject(id));
    }
  }, [pageId, visit.project.id, visit.projects, visit.visitReady, inList]);

  return (
    <section className="px-6 py-8" data-testid="project-open-page">
      {view === "no-id" && (
        <Heading title="No project was chosen">
          <p className="mt-2 text-ink">Open a saved project from the list.</p>
        </Heading>
      )}
      {view === "not-found" && (
        <Heading title="That project is not in this browser">
          <p className="mt-2 text-ink">Restore a backup or open a saved project from the list.</p>
        </Heading>
      )}
      {view === "opening" && (
        <Heading title="Opening project…">
          <p className="mt-2 text-ink">Loading this project’s documents.</p>
          {pieces.StatusAlerts && <pieces.StatusAlerts />}
        </Heading>
      )}
      {view === "workspace" && pageId !== null && <Workspace key={pageId} {...props} pieces={pieces} />}
    </section>
  );
}

function Workspace<S extends ProjectOpenSource, E extends ProjectOpenExhibit>({ visit, pieces = {}, navigate, runAfterProjectRename: after }: LiveProjectOpenProps<S, E>) {
  const [chosenId, setChosenId] = useState<string | null>(null);
  const byId = new Map(visit.sources.map((s) => [s.id, s]));
  const shown = (chosenId !== null ? byId.get(chosenId) : undefined) ?? (visit.currentSourceId !== null ? byId.get(visit.currentSourceId) : undefined) ?? null;
  const tree =
    visit.documentTree ??
    documentTree(
      visit.sources.map((s) => s.id),
      visit.documentFolders as StoredDocumentFolders | null,
    );
  const rows = documentLaneForView("projects", tree);
  const empty = visit.sources.length === 0 && tree.folders.length === 0;
  const title = pieces.titleFromFileName ?? ((name: string) => name);
  const status = pieces.sourceStatusLabel ?? (() => "");
  const { SourceFace, FolderBlock } = pieces;

  return (
    <>
      <Heading title={visit.project.name}>
        <p className="mt-2 text-ink">Review files saved with this project, and reopen exhibit labels for review or regeneration.</p>
      </Heading>
      <div className="mt-4 grid max-w-xl gap-3">
        {pieces.ProjectTools && <pieces.ProjectTools />}
        {pieces.StatusAlerts && <pieces.StatusAlerts />}
      </div>
      <section className="mt-8" aria-labelledby="project-documents-heading">
        <h2 id="project-documents-heading" className="font-heading text-xl font-semibold text-navy">
          Documents
        </h2>
        {empty ? (
          <p className="mt-2 text-ink">No files in this project yet. Import a photo, PDF, or document from the Desk.</p>
        ) : (
          <div className="mt-3 grid gap-6 md:grid-cols-[minmax(0,1fr)_minmax(0,1fr)]">
            <ul className="grid content-start gap-2" data-testid="project-documents">
              {rows.map((row, index) => {
                if (row.kind !== "document") {
                  const toggle = (open: boolean) =>
                    row.kind === "folder" && after(() => visit.arrangeDocuments({ kind: "set-folder-open", folderId: row.folderId, open }));
                  return (
                    <li key={`${row.kind}-${index}`}>
                      {FolderBlock && <FolderBlock row={row} disabled={visit.busy} onToggle={toggle} />}
                    </li>
                  );
                }
                const source = byId.get(row.sourceId);
                if (!source) return null;
                const pages = source.pageCount ?? 0;
                return (
                  <li key={source.id}>
                    <button
                      type="button"
                      aria-pressed={shown?.id === source.id}
                      className="flex w-full items-center gap-3 rounded border border-border bg-card px-3 py-2 text-left outline-none hover:bg-secondary focus-visible:ring-2 focus-visible:ring-ring aria-pressed:border-teal aria-pressed:bg-cream"
                      onClick={() => {
                        setChosenId(source.id);
                        after(() => visit.selectLiveDocument(source));
                      }}
                      data-testid="project-document"
                    >
                      {source.printable != null && SourceFace && <SourceFace source={source} compact />}
                      <span className="min-w-0">
                        <strong className="block text-navy">{title(source.fileName)}</strong>
                        <span className="block text-sm text-ink">{documentRowLine(source.fileName, pages, status(source))}</span>
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
            <div data-testid="project-preview">
              {shown && shown.printable != null && SourceFace ? (
                <SourceFace source={shown} compact={false} />
              ) : (
                <p className="text-ink">Choose a file to review its first page.</p>
              )}
              {visit.stamps.length > 0 && (
                <p className="mt-3 text-sm text-ink">{`Records in this project: ${visit.stamps.map((s) => s.id).join(", ")}`}</p>
              )}
            </div>
          </div>
        )}
      </section>
      <section className="mt-8" aria-labelledby="project-exhibits-heading">
        <h2 id="project-exhibits-heading" className="font-heading text-xl font-semibold text-navy">
          Exhibit labels
        </h2>
        {visit.exhibits.length === 0 ? (
          <p className="mt-2 text-ink">No exhibit labels saved in this project yet. Apply Exhibit on the Desk to keep one with this project.</p>
        ) : (
          <ul className="mt-3 grid gap-2">
            {visit.exhibits.map((exhibit) => {
              const file = exhibit.sourceId ? byId.get(exhibit.sourceId)?.fileName ?? null : null;
              return (
                <li key={exhibit.id} className="flex flex-wrap items-center gap-3 rounded border border-border bg-card px-3 py-2" data-testid="project-exhibit">
                  <div className="min-w-0 flex-1">
                    <strong className="block text-navy">{exhibitHeading(exhibit)}</strong>
                    <span className="block text-sm text-ink">{exhibitLine(file, exhibit.pageStart, exhibit.pageEnd, exhibit.party ?? null)}</span>
                  </div>
                  <button
                    type="button"
                    className="rounded border border-border px-2.5 py-1 text-sm font-medium text-navy hover:bg-secondary disabled:opacity-50 outline-none focus-visible:ring-2 focus-visible:ring-ring"
                    disabled={visit.busy}
                    onClick={() => after(() => Promise.resolve(visit.reopenExhibit(exhibit)).then(() => navigate("/")))}
                  >
                    Open on Desk
                  </button>
                  <button
                    type="button"
                    className="rounded border border-border px-2.5 py-1 text-sm font-medium text-navy hover:bg-secondary disabled:opacity-50 outline-none focus-visible:ring-2 focus-visible:ring-ring"
                    disabled={visit.busy || visit.isBuildingExhibit}
                    onClick={() => after(() => visit.downloadExhibit(exhibit))}
                  >
                    Download exhibit PDF
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
      {pieces.PrepBoard && <pieces.PrepBoard />}
    </>
  );
}
