/**
 * An in-memory shell for the case store's tests: cases, their files and project records, with
 * the replies and refusals the real commands give. Every command is logged by name, so a test
 * can say exactly what was (or was not) sent.
 */

import { createHash } from "node:crypto";
import type { CaseInfo, CaseStoreBridge, Checkout } from "./store-state";

interface FakeCase {
  info: CaseInfo;
  files: Map<string, Uint8Array>;
  /** Project rows by id; `name` stands for the row's own name column, read when the record is not. */
  records: Map<string, { recordJson: string; revision: number; name?: string }>;
  activeProjectId: string | null;
  heldElsewhere: Checkout | null;
  needsRestoreReview: boolean;
  openReadOnly: boolean;
  /** The files table: "{path}\u0000{sha256}" of every row a commit recorded. */
  recordedFiles: Set<string>;
}

export interface CommitSent {
  caseId: string;
  projectJson: string;
  summary: Record<string, unknown>;
  documents: Record<string, unknown>[];
  files: { path: string; role: string; sha256: string; byteSize: number }[];
  events: { action: string; detail: string }[];
  removals: { path: string; keep: boolean }[];
  clearRestoreReview?: boolean;
  stagedMoves?: { from: string; to: string }[];
}

export const sha256 = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

/** Where the case store stages export files inside a case folder. */
export const STAGING = "Case data (managed by Tessivane)/Staging/";

/** A ready source whose original and printable copy are the same PDF bytes. */
export function pdfSource(id: string, bytes: Uint8Array, pageCount: number) {
  return {
    id,
    fileName: `${id}.pdf`,
    pageCount,
    status: "ready",
    importedAtIso: "2026-03-05T10:00:00.000Z",
    original: { bytes, mimeType: "application/pdf", byteSize: bytes.byteLength, sha256: sha256(bytes) },
    printable: { kind: "pdf", fileName: `${id}.pdf`, origin: "pdf", pdf: { bytes, pageCount } },
  };
}

function numbered(path: string, n: number): string {
  const slash = path.lastIndexOf("/");
  const dot = path.lastIndexOf(".");
  return dot > slash + 1 ? `${path.slice(0, dot)} (${n})${path.slice(dot)}` : `${path} (${n})`;
}

export class FakeShell {
  readonly calls: string[] = [];
  readonly commits: CommitSent[] = [];
  readonly writes: { path: string; replace: boolean }[] = [];
  readonly cases = new Map<string, FakeCase>();
  /** The page-map rows of every revision a commit carried them for, as the shell's table keeps them. */
  readonly pageMaps = new Map<string, unknown[]>();
  releaseReplies: { syncService: string | null; pending: number }[] = [];
  failNextCommit: string | null = null;
  failPositions: string | null = null;
  refuseFolderOnce: string | null = null;
  private next = 1;

  addCase(name: string, records: { id: string; json: object }[] = [], extra: Partial<FakeCase> = {}): string {
    const id = `case-${this.next++}`;
    this.cases.set(id, {
      info: { id, name, path: `/cases/${name}`, storageMode: "copy", syncService: null, summary: null },
      files: new Map(),
      records: new Map(records.map((r) => [r.id, { recordJson: JSON.stringify(r.json), revision: 1 }])),
      activeProjectId: records[0]?.id ?? null,
      heldElsewhere: null,
      needsRestoreReview: false,
      openReadOnly: false,
      recordedFiles: new Set(),
      ...extra,
    });
    return id;
  }

  private theCase(id: string): FakeCase {
    const found = this.cases.get(id);
    if (!found) throw "That case is not in Tessivane's list.";
    return found;
  }

  private writable(id: string): FakeCase {
    const c = this.theCase(id);
    if (c.openReadOnly) throw "This case is open read-only here because another computer has it checked out. Nothing was changed.";
    return c;
  }

  /** The bridge with every method logged; `invoke`-level failures are strings, as the host rejects. */
  bridge(): CaseStoreBridge {
    const log = <T>(name: string, body: () => T | Promise<T>): Promise<T> => {
      this.calls.push(name);
      return (async () => {
        try {
          return await body();
        } catch (failure) {
          throw typeof failure === "string" ? new Error(failure) : failure;
        }
      })();
    };
    return {
      appState: () =>
        log("appState", () => ({
          casesRoot: "/cases",
          lastStorageMode: "copy",
          cases: [...this.cases.values()].map((c) => ({ ...c.info })),
          activeCaseId: null,
        })),
      createCase: (r) =>
        log("createCase", () => {
          if (this.refuseFolderOnce) {
            const folder = this.refuseFolderOnce;
            this.refuseFolderOnce = null;
            throw `folder-not-allowed:${folder}`;
          }
          const id = this.addCase(r.name, [{ id: r.projectId, json: JSON.parse(r.projectJson) }]);
          const c = this.theCase(id);
          c.info.storageMode = r.storageMode;
          return { ...c.info };
        }),
      openCase: (caseId, takeOver, readOnly) =>
        log("openCase", () => {
          const c = this.theCase(caseId);
          if (c.heldElsewhere && !takeOver && !readOnly) return { status: "elsewhere", case: c.info, checkout: c.heldElsewhere };
          c.openReadOnly = !!readOnly;
          const records = [...c.records.entries()].map(([id, r]) => {
            let json: { name?: string; type?: string } = {};
            try {
              json = (JSON.parse(r.recordJson) as typeof json) ?? {};
            } catch {
              // a damaged row still lists its own columns
            }
            const name = r.name ?? json.name ?? "";
            return { id, name, type: json.type ?? "general", archived: false, updatedAtIso: "", recordJson: r.recordJson, revision: r.revision };
          });
          return {
            status: "open",
            case: { ...c.info },
            projectJson: records[0]?.recordJson ?? "{}",
            revision: records[0]?.revision ?? 1,
            needsRestoreReview: !readOnly && c.needsRestoreReview,
            activeProjectId: c.activeProjectId,
            projectRecords: records,
            ...(readOnly ? { readOnly: true, ...(c.heldElsewhere ? { heldBy: c.heldElsewhere } : {}) } : {}),
          };
        }),
      closeCase: (caseId) =>
        log("closeCase", () => {
          this.theCase(caseId).openReadOnly = false;
          return null;
        }),
      releaseStatus: (caseId) =>
        log("releaseStatus", () => {
          this.theCase(caseId);
          return this.releaseReplies.shift() ?? { syncService: null, pending: 0 };
        }),
      setActiveProject: (caseId, projectId) =>
        log("setActiveProject", () => {
          this.writable(caseId).activeProjectId = projectId;
          return null;
        }),
      setProjectPositions: (caseId) =>
        log("setProjectPositions", () => {
          this.writable(caseId);
          if (this.failPositions) throw this.failPositions;
          return null;
        }),
      renameCase: (caseId, name) =>
        log("renameCase", () => {
          const c = this.writable(caseId);
          c.info = { ...c.info, name, path: `/cases/${name}`, summary: null };
          return { ...c.info };
        }),
      renameCaseFile: (caseId, from, to) =>
        log("renameCaseFile", () => {
          const c = this.writable(caseId);
          const bytes = c.files.get(from);
          if (!bytes || c.files.has(to)) throw `${to} is already in use.`;
          c.files.delete(from);
          c.files.set(to, bytes);
          for (const [id, r] of c.records) c.records.set(id, { ...r, recordJson: r.recordJson.split(JSON.stringify(from)).join(JSON.stringify(to)) });
          return null;
        }),
      readCaseFile: (caseId, path, expected) =>
        log("readCaseFile", () => {
          const bytes = this.theCase(caseId).files.get(path);
          if (!bytes) throw `Tessivane could not read ${path}: No such file or directory`;
          if (expected && sha256(bytes) !== expected) throw `changed: ${path}`;
          return bytes.slice();
        }),
      readLinked: (_caseId, path) => log("readLinked", () => Promise.reject(`missing: ${path}`)),
      writeCaseFile: (caseId, path, data, sent, replace) =>
        log("writeCaseFile", () => {
          const c = this.writable(caseId);
          const digest = sha256(data);
          if (sent && sent !== digest) throw "A file changed on its way to the case folder. Nothing was saved; try again.";
          let target = path;
          for (let n = 2; !replace && c.files.has(target) && sha256(c.files.get(target) as Uint8Array) !== digest; n += 1) {
            target = numbered(path, n);
          }
          c.files.set(target, data.slice());
          this.writes.push({ path: target, replace: !!replace });
          return { path: target, role: "case-data", sha256: digest, byteSize: data.byteLength };
        }),
      commitCase: (request) =>
        log("commitCase", () => {
          const r = request as CommitSent;
          const c = this.writable(r.caseId);
          if (this.failNextCommit) {
            const message = this.failNextCommit;
            this.failNextCommit = null;
            throw message;
          }
          JSON.parse(r.projectJson);
          // As the shell does: a version folder that exists already, or another file at a final
          // path, refuses the whole commit before anything moves.
          const before = [...c.files.keys()];
          for (const move of r.stagedMoves ?? []) {
            const bytes = c.files.get(move.from);
            if (!bytes) throw `A staged export file is missing, so nothing was saved: ${move.from}`;
            const existing = c.files.get(move.to);
            if (existing && sha256(existing) !== sha256(bytes)) throw `${move.to} already exists and will not be overwritten.`;
            const parts = move.to.split("/");
            const versionFolder = parts.length >= 5 && (parts[1] === "Productions" || parts[1] === "Hearing sets") ? parts.slice(0, 4).join("/") : null;
            if (!existing && versionFolder && before.some((path) => path.startsWith(`${versionFolder}/`))) {
              throw `${move.to} already exists and will not be overwritten.`;
            }
          }
          const filled = new Set((r.stagedMoves ?? []).map((move) => move.to));
          // A row recorded before with the same content claims nothing new, gone or not.
          for (const file of r.files) {
            if (c.files.has(file.path) || filled.has(file.path) || c.recordedFiles.has(`${file.path}\u0000${file.sha256}`)) continue;
            throw `A case file is missing, so nothing was saved: ${file.path}`;
          }
          for (const move of r.stagedMoves ?? []) {
            const bytes = c.files.get(move.from) as Uint8Array;
            c.files.delete(move.from);
            c.files.set(move.to, bytes);
          }
          this.commits.push(r);
          for (const revision of JSON.parse(r.projectJson).productionRevisions ?? []) {
            if (Array.isArray(revision?.pageMap) && revision.pageMap.length > 0) this.pageMaps.set(revision.id, revision.pageMap);
          }
          for (const file of r.files) c.recordedFiles.add(`${file.path}\u0000${file.sha256}`);
          const id = JSON.parse(r.projectJson).id as string;
          const revision = (c.records.get(id)?.revision ?? 0) + 1;
          c.records.set(id, { recordJson: r.projectJson, revision });
          for (const removal of r.removals) {
            const named = [...c.records.values()].some((rec) => rec.recordJson.includes(JSON.stringify(removal.path)));
            if (!named) c.files.delete(removal.path);
          }
          if (r.clearRestoreReview) c.needsRestoreReview = false;
          c.info = { ...c.info, summary: r.summary as never };
          return revision;
        }),
      productionPageMap: (_caseId, revisionId) => log("productionPageMap", () => this.pageMaps.get(revisionId) ?? []),
      batesLabelsForSourcePages: () => log("batesLabelsForSourcePages", () => []),
      log: () => Promise.resolve(null),
    };
  }
}
