/**
 * The project store of the pages in an ordinary browser: projects kept whole, bytes inline, in the
 * browser's own database. It offers the desktop store's operations without the desktop-only ones,
 * which is how `desktopCaseControls()` tells the two apart.
 *
 * IndexedDB closes a transaction as soon as nothing is pending in it, so no change that may wait
 * runs inside one: a change reads the project, applies the change function outside any
 * transaction, then writes in a new transaction that first checks the stored `updatedAtIso` is
 * still the one it read. A project changed meanwhile (another tab) fails the change.
 */

import { collectCaseBatesRanges, type CaseBatesRange } from "@/builders";
import {
  BROWSER_CASE_ID,
  collectCaseProductions,
  collectCaseSources,
  DEFAULT_PROJECT_ID,
  normalizeProject,
  projectTypeOf,
  toSummary,
  touch,
  type ProjectRecord,
  type ProjectSummary,
} from "@/projects";
import { ACTIVE_PROJECT_KEY, openBrowserDatabase, requestDone, resetBrowserDatabase, transactionDone, type Idb } from "./browser-database";
import type { StoreRead } from "./store-state";

const CHANGED_ELSEWHERE = "This project was changed in another tab. Nothing was saved; try again.";

function caseOf(project: ProjectRecord): string {
  return project.caseId ?? BROWSER_CASE_ID;
}

export function createBrowserProjectStore(idb?: Idb) {
  const database = () => openBrowserDatabase(idb);

  /** One transaction over `stores`; its failure is the error raised inside, else its own, else `failure`. */
  async function run<T>(
    stores: string[],
    mode: IDBTransactionMode,
    failure: string,
    body: (tx: IDBTransaction) => Promise<T>,
  ): Promise<T> {
    const db = await database();
    const tx = db.transaction(stores, mode);
    const done = transactionDone(tx);
    let raised: unknown = null;
    let result: T;
    try {
      result = await body(tx);
    } catch (error) {
      raised = error;
      try {
        tx.abort();
      } catch {
        // already finished
      }
    }
    try {
      await done;
    } catch (error) {
      throw raised ?? error ?? new Error(failure);
    }
    if (raised) throw raised;
    return result!;
  }

  async function allProjects(tx: IDBTransaction): Promise<ProjectRecord[]> {
    const stored = (await requestDone(tx.objectStore("projects").getAll())) as ProjectRecord[];
    return stored.map((project) => normalizeProject(project));
  }

  async function activeId(tx: IDBTransaction): Promise<string> {
    const entry = (await requestDone(tx.objectStore("meta").get(ACTIVE_PROJECT_KEY))) as { value?: unknown } | undefined;
    return typeof entry?.value === "string" ? entry.value : DEFAULT_PROJECT_ID;
  }

  /** By id when given, else the active project, else the first (which then becomes active). */
  async function find(tx: IDBTransaction, projectId: string | null | undefined, failure: string): Promise<ProjectRecord> {
    const projects = await allProjects(tx);
    if (projectId) {
      const found = projects.find((project) => project.id === projectId);
      if (!found) throw new Error(failure);
      return found;
    }
    const active = await activeId(tx);
    const found = projects.find((project) => project.id === active) ?? projects[0];
    if (!found) throw new Error(failure);
    if (found.id !== active && tx.mode === "readwrite") tx.objectStore("meta").put({ key: ACTIVE_PROJECT_KEY, value: found.id });
    return found;
  }

  async function readResult(tx: IDBTransaction, project: ProjectRecord): Promise<StoreRead> {
    const caseId = caseOf(project);
    const same = (await allProjects(tx)).filter((other) => caseOf(other) === caseId && other.id !== project.id);
    const projects = [project, ...same];
    return {
      project,
      summaries: projects.map((p) => toSummary(p)),
      caseBatesRanges: collectCaseBatesRanges(projects) as CaseBatesRange[],
      caseProductions: collectCaseProductions(projects),
      caseSources: collectCaseSources(projects),
    };
  }

  /** Reads, changes outside any transaction, then stores only when nobody changed it meanwhile. */
  async function change(
    projectId: string | null,
    apply: (project: ProjectRecord) => void | Promise<void>,
    failure: string,
    stores: string[] = ["projects", "meta"],
  ): Promise<ProjectRecord> {
    const before = await run(stores, "readonly", failure, (tx) => find(tx, projectId, failure));
    const seen = before.updatedAtIso;
    const next = normalizeProject(structuredClone(before));
    try {
      await apply(next);
    } catch (error) {
      throw error instanceof Error ? error : new Error(failure);
    }
    touch(next);
    await run(stores, "readwrite", failure, async (tx) => {
      const stored = (await requestDone(tx.objectStore("projects").get(next.id))) as ProjectRecord | undefined;
      if (!stored || stored.updatedAtIso !== seen) throw new Error(CHANGED_ELSEWHERE);
      tx.objectStore("projects").put(next);
    });
    return next;
  }

  const withResult = (project: ProjectRecord, failure: string) =>
    run(["projects", "meta"], "readonly", failure, (tx) => readResult(tx, project));

  return {
    read: async (projectId?: string | null, failure = "This visit could not be loaded.") => {
      // Without an id the project found may become the active one, which needs a writing transaction.
      const mode: IDBTransactionMode = projectId ? "readonly" : "readwrite";
      return run(["projects", "meta"], mode, failure, async (tx) => readResult(tx, await find(tx, projectId, failure)));
    },

    update: async (
      projectId: string,
      apply: (project: ProjectRecord) => void | Promise<void>,
      options: { failure?: string; summaries?: boolean } = {},
    ): Promise<StoreRead> => {
      const failure = options.failure ?? "This visit could not be saved.";
      const next = await change(projectId, apply, failure);
      if (options.summaries === false) {
        return { project: next, summaries: [], caseBatesRanges: [], caseProductions: [], caseSources: [] };
      }
      return withResult(next, failure);
    },

    insert: (
      build: (summaries: ProjectSummary[]) => ProjectRecord | Promise<ProjectRecord>,
      options: { failure?: string } = {},
    ) => insertBuilt(null, async (projects) => build(projects.map((p) => toSummary(p))), options.failure ?? "This visit could not be saved."),

    createInCase: (
      caseId: string,
      build: (summaries: ProjectSummary[], ranges: CaseBatesRange[]) => ProjectRecord | Promise<ProjectRecord>,
      failure = "This visit could not be saved.",
    ) =>
      insertBuilt(
        caseId,
        async (projects) => {
          const same = projects.filter((p) => caseOf(p) === caseId);
          return build(same.map((p) => toSummary(p)), collectCaseBatesRanges(same) as CaseBatesRange[]);
        },
        failure,
      ),

    reorder: async (caseId: string, order: readonly string[], failure: string) => {
      const project = await run(["projects", "meta"], "readwrite", failure, async (tx) => {
        for (const project of await allProjects(tx)) {
          const position = order.indexOf(project.id);
          if (caseOf(project) !== caseId || position < 0 || project.position === position) continue;
          project.position = position;
          tx.objectStore("projects").put(project);
        }
        return find(tx, null, failure);
      });
      return withResult(project, failure);
    },

    archive: async (caseId: string, projectId: string, failure: string, archived = true) => {
      const next = await change(
        projectId,
        (project) => {
          if (caseOf(project) !== caseId) throw new Error(failure);
          if (archived) project.archivedAtIso = new Date().toISOString();
          else delete project.archivedAtIso;
        },
        failure,
      );
      return withResult(next, failure);
    },

    activate: async (projectId: string, failure: string) => {
      const project = await run(["projects", "meta"], "readwrite", failure, async (tx) => {
        const found = await find(tx, projectId, failure);
        tx.objectStore("meta").put({ key: ACTIVE_PROJECT_KEY, value: found.id });
        return found;
      });
      return withResult(project, failure);
    },

    rename: async (projectId: string, name: string, failure: string) => {
      const next = await change(projectId, (project) => void (project.name = name), failure, ["projects"]);
      return withResult(next, failure);
    },

    openCase: async (caseId: string, failure: string) => {
      const project = await run(["projects", "meta"], "readwrite", failure, async (tx) => {
        const projects = (await allProjects(tx)).filter((p) => caseOf(p) === caseId);
        if (projects.length === 0) throw new Error(failure);
        const active = await activeId(tx);
        const chosen = projects.find((p) => p.id === active) ?? projects[0]!;
        if (chosen.id !== active) tx.objectStore("meta").put({ key: ACTIVE_PROJECT_KEY, value: chosen.id });
        return chosen;
      });
      return withResult(project, failure);
    },

    renameCase: (_caseId: string, _name: string, failure: string) =>
      run(["projects", "meta"], "readonly", failure, async (tx) => readResult(tx, await find(tx, null, failure))),

    reset: () => resetBrowserDatabase(idb),
  };

  async function insertBuilt(
    caseId: string | null,
    build: (projects: ProjectRecord[]) => Promise<ProjectRecord>,
    failure: string,
  ): Promise<StoreRead> {
    const projects = await run(["projects"], "readonly", failure, allProjects);
    const project = await build(projects);
    project.caseId = caseId ?? project.caseId ?? BROWSER_CASE_ID;
    project.type = projectTypeOf(project.type);
    normalizeProject(project);
    await run(["projects", "meta"], "readwrite", failure, async (tx) => {
      tx.objectStore("projects").put(project);
      tx.objectStore("meta").put({ key: ACTIVE_PROJECT_KEY, value: project.id });
    });
    return withResult(project, failure);
  }
}

export type BrowserProjectStore = ReturnType<typeof createBrowserProjectStore>;
