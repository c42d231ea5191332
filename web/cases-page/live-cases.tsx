"use client";

import { ArchiveRestore, FolderOpen, FolderPlus, HardDriveDownload } from "lucide-react";
import Link from "next/link";
import { memo, useEffect, useMemo, useRef, useState, type ComponentType } from "react";

import { Button, buttonVariants, friendlyPath, useCaseReadOnly, useDesktopCase } from "@/frame";
import { CaseSearch, type CaseSearchServices } from "@/search";
import { CaseSideField, FirmProfileButton } from "@/settings";
import { caseRowLine, casesInPageOrder, createCaseFolderReader, type CaseFolder, type CaseRow } from "./cases-page";

/** What the Cases page reads of the desk controller and calls on it. */
export interface CasesVisit {
  cases: readonly { id: string; name: string; sourceCount?: number; stampCount?: number; updatedAtIso?: string }[];
  project: { id: string; caseId: string };
  projects: readonly unknown[];
  busy: boolean;
  visitReady: boolean;
  openCase(caseId: string): Promise<boolean>;
  openSearchResult: CaseSearchServices["openSearchResult"];
  handleCreateProject(): Promise<boolean>;
  handleBackupCase(): Promise<void>;
  handleRestoreCaseBackup(): Promise<void>;
  handleOpenCaseFolder(): Promise<void>;
}

export interface LiveCasesProps {
  visit: CasesVisit;
  /** Runs an action once a pending project rename is saved. */
  runAfterProjectRename(action: () => unknown): void;
  navigate(path: string): void;
  /** The shell's application state (`tvn_app_state`). */
  readAppState(): Promise<unknown>;
  searchCases(query: string): Promise<unknown>;
  StatusAlerts?: ComponentType;
}

const INTRO =
  "Each case is one matter, like Smith v. Jones, with its own folder of documents. Open a case to work on its projects: a discovery response, a hearing, a trial.";

const rowOf = (c: CasesVisit["cases"][number]): CaseRow => ({
  id: c.id,
  name: c.name,
  sourceCount: c.sourceCount ?? 0,
  stampCount: c.stampCount ?? 0,
  updatedAtIso: c.updatedAtIso ?? "",
});

export function LiveCases({ visit, runAfterProjectRename, navigate, readAppState, searchCases, StatusAlerts }: LiveCasesProps) {
  const desktop = useDesktopCase() !== null;
  const readOnly = useCaseReadOnly();
  const openCaseId = visit.project.caseId;
  const [folders, setFolders] = useState<Map<string, CaseFolder>>(new Map());
  // Backups, restores and case opens started here: the page's buttons wait for them.
  const [running, setRunning] = useState(0);
  const createdFrom = useRef<string | null>(null);
  const latest = useRef({ visit, readAppState });
  latest.current = { visit, readAppState };
  const reader = useRef<ReturnType<typeof createCaseFolderReader> | null>(null);

  useEffect(() => {
    if (!desktop) return;
    const made = createCaseFolderReader(() => latest.current.readAppState(), setFolders);
    reader.current = made;
    made.follow(latest.current.visit.cases);
    return () => {
      made.dispose();
      reader.current = null;
    };
  }, [desktop]);
  useEffect(() => {
    reader.current?.follow(visit.cases);
  }, [visit.cases]);

  // A new case is open once the open project's case is no longer the one "New case…" began in.
  useEffect(() => {
    if (createdFrom.current !== null && createdFrom.current !== openCaseId) {
      createdFrom.current = null;
      navigate("/");
    }
  }, [openCaseId, navigate]);

  const track = (work: () => Promise<unknown>) => {
    setRunning((n) => n + 1);
    void Promise.resolve()
      .then(work)
      .catch(() => undefined)
      .finally(() => setRunning((n) => n - 1));
  };
  const afterRename = (work: () => Promise<unknown>) =>
    track(
      () =>
        new Promise<void>((resolve) => {
          runAfterProjectRename(() => Promise.resolve().then(work).finally(resolve));
        }),
    );

  const waiting = visit.busy || running > 0;
  const rows = useMemo(() => casesInPageOrder(visit.cases.map(rowOf), openCaseId), [visit.cases, openCaseId]);

  const newCase = () => {
    createdFrom.current = openCaseId;
    afterRename(async () => {
      const created = await latest.current.visit.handleCreateProject();
      if (!created) createdFrom.current = null;
    });
  };
  const openCaseRef = useRef<(caseId: string) => void>(() => undefined);
  openCaseRef.current = (caseId: string) =>
    afterRename(async () => {
      if (await latest.current.visit.openCase(caseId)) navigate("/");
    });
  // One function for the life of the page, so the rows need not draw again when the page does.
  const [openCase] = useState(() => (caseId: string) => openCaseRef.current(caseId));

  const search: CaseSearchServices = {
    busy: waiting,
    openCaseId,
    openCase: (id) => latest.current.visit.openCase(id),
    openSearchResult: (hit) => latest.current.visit.openSearchResult(hit),
    runAfterProjectRename,
    navigate,
    searchCases,
  };

  return (
    <section className="px-6 py-8" data-testid="cases-page">
      <p className="desk-kicker">{desktop ? "This Mac" : "This browser"}</p>
      <h1 className="font-heading text-3xl font-semibold text-navy">Cases</h1>
      <p className="mt-2 max-w-3xl text-ink">{INTRO}</p>
      {desktop && (
        <div className="mt-5 flex flex-wrap items-center gap-2" data-testid="cases-actions">
          <Button disabled={waiting} onClick={newCase}>
            <FolderPlus className="size-4" aria-hidden="true" />
            New case…
          </Button>
          <Button variant="outline" disabled={waiting} onClick={() => afterRename(() => latest.current.visit.handleOpenCaseFolder())}>
            <FolderOpen className="size-4" aria-hidden="true" />
            Open a case folder…
          </Button>
          <Button variant="outline" disabled={waiting || readOnly} onClick={() => track(() => latest.current.visit.handleBackupCase())}>
            <HardDriveDownload className="size-4" aria-hidden="true" />
            Back up the open case…
          </Button>
          <Button variant="outline" disabled={waiting} onClick={() => track(() => latest.current.visit.handleRestoreCaseBackup())}>
            <ArchiveRestore className="size-4" aria-hidden="true" />
            Restore a case backup…
          </Button>
          <FirmProfileButton />
        </div>
      )}
      {StatusAlerts && (
        <div className="mt-4">
          <StatusAlerts />
        </div>
      )}
      {desktop && <CaseSearch services={search} />}
      {!visit.visitReady && <p className="mt-6 text-ink">Loading cases…</p>}
      {desktop && <h2 className="mt-8 font-heading text-xl font-semibold text-navy">Your cases</h2>}
      <CaseList
        rows={rows}
        openCaseId={openCaseId}
        projectCount={visit.projects.length}
        folders={folders}
        waiting={waiting}
        desktop={desktop}
        onOpen={openCase}
      />
    </section>
  );
}

// The open button's classes, worked out once rather than for each of hundreds of rows.
const OPEN_BUTTON = buttonVariants({ variant: "outline", size: "sm", className: "ml-auto" });

interface CaseListProps {
  rows: readonly CaseRow[];
  openCaseId: string;
  projectCount: number;
  folders: ReadonlyMap<string, CaseFolder>;
  waiting: boolean;
  desktop: boolean;
  onOpen(caseId: string): void;
}

/** The rows draw again only when what they show changes, not at every change of the desk. */
const CaseList = memo(function CaseList({ rows, openCaseId, projectCount, folders, waiting, desktop, onOpen }: CaseListProps) {
  return (
    <ul className="mt-3 grid gap-3" aria-label="Cases" data-testid="cases-list">
      {rows.map((row) => {
        const open = row.id === openCaseId;
        return (
          <CaseListRow
            key={row.id}
            row={row}
            open={open}
            projectCount={open ? projectCount : null}
            folder={folders.get(row.id)}
            waiting={waiting}
            desktop={desktop}
            onOpen={onOpen}
          />
        );
      })}
    </ul>
  );
});

interface CaseListRowProps {
  row: CaseRow;
  open: boolean;
  projectCount: number | null;
  folder: CaseFolder | undefined;
  waiting: boolean;
  desktop: boolean;
  onOpen(caseId: string): void;
}

// One flat box per row (name, badge and button on the first line, the rest below): with hundreds
// of rows every extra box costs drawing time.
const CaseListRow = memo(function CaseListRow({ row, open, projectCount, folder, waiting, desktop, onOpen }: CaseListRowProps) {
  return (
    <li className="flex flex-wrap items-center gap-x-3 rounded border border-border bg-card px-4 py-3" data-testid="case-row">
      <h3 className="font-heading text-lg font-semibold text-navy">{row.name}</h3>
      {open && <span className="rounded bg-teal px-2 py-0.5 text-xs text-white">Currently open</span>}
      {open ? (
        <Link href="/projects/" className="ml-auto font-medium text-teal underline">
          See its projects
        </Link>
      ) : (
        <button type="button" data-slot="button" className={OPEN_BUTTON} disabled={waiting} onClick={() => onOpen(row.id)} aria-label={`Open ${row.name}`}>
          Open
        </button>
      )}
      <p className="mt-1 basis-full text-sm text-ink">{caseRowLine(row, projectCount)}</p>
      {open && desktop && (
        <div className="basis-full">
          <CaseSideField />
        </div>
      )}
      {folder && (
        <p className="mt-1 basis-full text-sm text-ink" data-testid="case-folder">
          {folder.missing ? `Folder not found: ${friendlyPath(folder.path)}` : friendlyPath(folder.path)}
        </p>
      )}
    </li>
  );
});
