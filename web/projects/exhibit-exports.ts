/**
 * Exhibit PDFs and hearing-set exports. A document exhibit carries what its pages already carry:
 * the record marks stamped on them and the Bates labels a finished production gave them. A
 * hearing set's files are all staged and reach the case folder with the one save that records the
 * version; an unchanged set makes no new version, but only while the version it matches is still
 * where its manifest says.
 */

import {
  buildExhibitListDocx,
  buildExhibitListPdf,
  buildHearingBinderParts,
  buildProductionExhibitParts,
  buildProductionExhibitPdf,
  carriedBatesMarker,
  coerceExhibitAssignments,
  exhibitFileLimit,
  exhibitListRows,
  exhibitPageCount,
  exportExhibitFileName,
  exportStagingPath,
  hearingLimitText,
  hearingPartLimit,
  hearingSetCaseFields,
  hearingSetFolder,
  hearingSetInputDigest,
  hearingSetManifest,
  hearingSetManifestBytes,
  hearingSetVersionFolder,
  heldSha256,
  isSampleHearingSet,
  orderExhibitAssignments,
  packetMaxPartBytes,
  parentFolderOf,
  productionExhibitOccurrences,
  safeCaseFileName,
  splitExhibitPdf,
  type BinderExhibitItem,
  type CarriedBatesPages,
  type ExhibitAssignment,
  type HearingSetCarried,
  type HearingSetExhibit,
  type HearingSetExhibitFile,
  type HearingSetManifestExhibit,
  type HearingSetVersion,
  type ProductionPageMapRow,
  type ProductionPart,
  type ProductionRevision,
} from "@/builders";
import {
  buildExhibitPdf,
  inspectPdfPageCount,
  isRecord,
  recordsOf,
  stampedFileBytes,
  type FontBytes,
  type StampRecord,
} from "@/engine";
import { isCaseFileHandle, type HeldBytes } from "./held-bytes";
import { VISIT_LOAD_FAILED, packetOf, presentedInputs, stampsOf } from "./project-service";
import type { ProjectStore, ProjectStoreRead } from "./project-store";
import { projectTypeOf, type ProjectRecord, type ProjectSourceData } from "./record";
import { fromSourceRecord } from "./record-conversions";
import { snapshotOfStoreRead, type VisitSnapshot } from "./visit-snapshot";

const EXHIBIT_FILE_MISSING = "That exhibit's file is not in this project.";
const EXHIBIT_REVISION_MISSING = "The production revision for that exhibit could not be found in this case.";

type Source = ProjectSourceData & { fileName: string; pageCount: number; printable?: Record<string, unknown> | null; extractedText?: string };

// ---- Reading what the case holds -------------------------------------------------------------------

function isPageMapRow(value: unknown): value is ProductionPageMapRow {
  return (
    isRecord(value) &&
    Number.isSafeInteger(value.outputIndex) &&
    typeof value.sourceId === "string" &&
    Number.isSafeInteger(value.sourcePage) &&
    typeof value.batesLabel === "string" &&
    Number.isSafeInteger(value.partNumber) &&
    typeof value.partFileName === "string"
  );
}

/** A revision's page map: the shell's rows for a saved revision, else the revision's own. */
function pageMapReader(store: ProjectStore): (revision: ProductionRevision) => Promise<ProductionPageMapRow[]> {
  const known = new Map<string, Promise<ProductionPageMapRow[]>>();
  return (revision) => {
    let rows = known.get(revision.id);
    if (!rows) {
      rows = (async () => {
        const own = (Array.isArray(revision.pageMap) ? (revision.pageMap as unknown[]) : []).filter(isPageMapRow);
        if (!store.desktop) return own;
        const saved = await store.readProductionPageMap(revision.id).catch(() => [] as unknown[]);
        const checked = (Array.isArray(saved) ? saved : []).filter(isPageMapRow);
        return checked.length > 0 ? checked : own;
      })();
      known.set(revision.id, rows);
    }
    return rows;
  };
}

interface CaseRevision {
  revision: ProductionRevision;
  projectId: string;
  projectName: string;
}

/** The case's production revisions, then the project's own (which the case list may lack). */
function caseRevisions(read: ProjectStoreRead): CaseRevision[] {
  const fromCase = read.caseProductions.flatMap((production) =>
    (production.revisions as unknown as ProductionRevision[]).map((revision) => ({ revision, projectId: production.projectId, projectName: production.projectName })),
  );
  const own = (recordsOf(read.project.productionRevisions) as unknown as ProductionRevision[]).map((revision) => ({
    revision,
    projectId: read.project.id,
    projectName: read.project.name,
  }));
  return [...fromCase, ...own];
}

function findRevision(revisions: readonly CaseRevision[], exhibit: ExhibitAssignment): CaseRevision | undefined {
  return revisions.find((entry) => entry.revision.id === exhibit.productionRevisionId);
}

/** The project's documents, then the case's that the project does not hold, in working form. */
function documentsOf(read: ProjectStoreRead): Source[] {
  const own = recordsOf(read.project.sources).map((source) => fromSourceRecord(source)) as Source[];
  const ids = new Set(own.map((source) => source.id));
  return [...own, ...(read.caseSources as Source[]).filter((source) => !ids.has(source.id))];
}

/** A document with its printable copy's bytes read, for building PDFs outside the case store. */
async function withPrintableBytes(store: ProjectStore, source: Source): Promise<Source> {
  const printable = isRecord(source.printable) ? source.printable : null;
  if (!printable) return source;
  const read = async (holder: unknown) => {
    if (!isRecord(holder) || holder.bytes === undefined || holder.bytes === null) return holder;
    return { ...holder, bytes: await store.readHeldBytes(holder.bytes as HeldBytes) };
  };
  return { ...source, printable: { ...printable, pdf: await read(printable.pdf), image: await read(printable.image) } };
}

function printableHeld(source: Source | undefined): unknown {
  const printable = isRecord(source?.printable) ? source.printable : null;
  if (!printable) return undefined;
  const pdf = isRecord(printable.pdf) ? printable.pdf.bytes : undefined;
  const image = isRecord(printable.image) ? printable.image.bytes : undefined;
  return pdf ?? image;
}

// ---- What a document exhibit carries -----------------------------------------------------------------

interface ExhibitCarried {
  /** The digest's key: every marked stamp of the document when one falls inside the range. */
  stamps: { id: string; fields: unknown; mark: unknown }[];
  /** The first stamp whose marked pages fall inside the range. */
  stamp: StampRecord | null;
  bates: { revisionId: string; settings: unknown; pages: CarriedBatesPages } | null;
}

const markedPages = (stamp: StampRecord) => Object.keys(stamp.mark?.pages ?? {}).map(Number).filter(Number.isSafeInteger);

async function carriedBy(
  project: ProjectRecord,
  exhibit: ExhibitAssignment,
  revisions: readonly CaseRevision[],
  pageMap: (revision: ProductionRevision) => Promise<ProductionPageMapRow[]>,
): Promise<ExhibitCarried> {
  const inside = (page: number) => page >= exhibit.pageStart && page <= exhibit.pageEnd;
  // The digest's key is taken of the stamps as stored; the stamped copy is built from the working form.
  const stored = (stampsOf(project) as unknown as StampRecord[]).filter((stamp) => stamp.sourceId === exhibit.sourceId && markedPages(stamp).length > 0);
  const presented = presentedInputs(project).stamps as unknown as StampRecord[];
  const first = stored.find((candidate) => markedPages(candidate).some(inside));
  const stamp = first ? (presented.find((candidate) => candidate.id === first.id) ?? null) : null;

  let bates: ExhibitCarried["bates"] = null;
  const finished = revisions
    .filter((entry) => entry.revision.batesSettings && entry.revision.finalizedAtIso)
    .sort((a, b) => String(b.revision.finalizedAtIso).localeCompare(String(a.revision.finalizedAtIso)));
  for (const { revision } of finished) {
    const labels = new Map<number, string>();
    for (const row of await pageMap(revision)) {
      if (row.sourceId === exhibit.sourceId && inside(row.sourcePage) && !labels.has(row.sourcePage)) labels.set(row.sourcePage, row.batesLabel);
    }
    if (labels.size === 0) continue;
    const pages = [...labels].sort(([a], [b]) => a - b).map(([sourcePage, batesLabel]) => ({ sourcePage, batesLabel }));
    bates = { revisionId: revision.id, settings: revision.batesSettings, pages };
    break;
  }
  return {
    stamps: stamp ? stored.map((entry) => ({ id: entry.id, fields: entry.fields, mark: entry.mark })) : [],
    stamp,
    bates,
  };
}

/** A document exhibit's PDF with the marks and labels it carries. */
async function documentExhibitPdf(
  store: ProjectStore,
  project: ProjectRecord | null,
  source: Source,
  exhibit: ExhibitAssignment,
  carried: ExhibitCarried | null,
  fontBytes: FontBytes | undefined,
): Promise<Uint8Array> {
  const readable = await withPrintableBytes(store, source);
  let stampedPdf: Uint8Array | null = null;
  if (carried?.stamp && project) {
    const stamps = (presentedInputs(project).stamps as unknown as StampRecord[]).filter((stamp) => stamp.sourceId === source.id);
    const withPayload = (stamp: StampRecord) => ({ ...stamp, sourcePayload: readable.printable as StampRecord["sourcePayload"] });
    const bytes = await stampedFileBytes(withPayload(carried.stamp), stamps.map(withPayload), fontBytes);
    // A stamped copy that lost or gained pages would shift the exhibit's pages: use the document.
    if ((await inspectPdfPageCount(bytes)) === source.pageCount) stampedPdf = bytes;
  }
  return buildExhibitPdf(
    {
      source: readable as never,
      assignment: exhibit,
      carried: { stampedPdf, bates: carried?.bates ? { settings: carried.bates.settings, pages: carried.bates.pages } : null },
      ...(fontBytes ? { fontBytes } : {}),
    },
    carriedBatesMarker,
  );
}

/** Reads one production part from its revision folder, checked against its SHA-256. */
function partReader(store: ProjectStore, revision: ProductionRevision) {
  return async (part: ProductionPart, partNumber: number, fileName: string): Promise<Uint8Array> => {
    const path = part.filePath || `${revision.folderPath ?? ""}/${safeCaseFileName(fileName, `Part ${partNumber}.pdf`)}`;
    if (isCaseFileHandle(part.pdfBytes)) return store.readHeldBytes(part.pdfBytes);
    return store.readCaseFile(path, part.pdfSha256 ?? null);
  };
}

// ---- One exhibit's PDF -------------------------------------------------------------------------------

export interface ExhibitPdfForAssignmentInput {
  assignment: ExhibitAssignment;
  source?: Source | null;
  projectId?: string | null;
  fontBytes?: FontBytes;
}

export interface ExhibitPdfForAssignment {
  pdfBytes: Uint8Array;
  occurrences?: ProductionPageMapRow[];
  revision?: ProductionRevision;
  productionProjectName?: string;
}

export async function buildExhibitPdfForAssignment(store: ProjectStore, input: ExhibitPdfForAssignmentInput): Promise<ExhibitPdfForAssignment> {
  const { assignment } = input;
  const read = input.projectId || assignment.productionRevisionId ? await store.read(input.projectId ?? null, VISIT_LOAD_FAILED) : null;
  if (assignment.productionRevisionId) {
    const found = findRevision(caseRevisions(read as ProjectStoreRead), assignment);
    if (!found) throw new Error(EXHIBIT_REVISION_MISSING);
    const rows = await pageMapReader(store)(found.revision);
    const occurrences = productionExhibitOccurrences(assignment, rows);
    const pdfBytes = await buildProductionExhibitPdf({
      assignment,
      revision: found.revision,
      occurrences,
      ...(input.fontBytes ? { fontBytes: input.fontBytes } : {}),
      readPartBytes: partReader(store, found.revision),
    });
    return { pdfBytes, occurrences, revision: found.revision, productionProjectName: found.projectName };
  }
  const source = input.source ?? (read ? documentsOf(read).find((candidate) => candidate.id === assignment.sourceId) : undefined);
  if (!source) throw new Error(EXHIBIT_FILE_MISSING);
  if (!read || !input.projectId) return { pdfBytes: await documentExhibitPdf(store, null, source, assignment, null, input.fontBytes) };
  const carried = await carriedBy(read.project, assignment, caseRevisions(read), pageMapReader(store));
  return { pdfBytes: await documentExhibitPdf(store, read.project, source, assignment, carried, input.fontBytes) };
}

// ---- Hearing sets -------------------------------------------------------------------------------------

export interface HearingSetExportInput {
  projectId: string;
  maxPartBytes?: number;
  preparedBy?: string;
  fontBytes?: FontBytes;
}

export interface HearingSetExportResult {
  snapshot: VisitSnapshot;
  version: HearingSetVersion;
  manifest?: Record<string, unknown>;
  unchanged?: true;
}

interface HearingSetKind {
  type: "exhibit-set" | "general";
  wrongType: string;
  notInApp: string;
  none: string;
  failure: string;
}

const HEARING_SET: HearingSetKind = {
  type: "exhibit-set",
  wrongType: "Hearing sets are exported from a Hearing set project.",
  notInApp: "Hearing sets are exported in the Tessivane app, into the case folder.",
  none: "Add at least one exhibit before exporting this hearing set.",
  failure: "That hearing set could not be exported.",
};

const ALL_EXHIBITS: HearingSetKind = {
  type: "general",
  wrongType: "All exhibits are exported from a General project.",
  notInApp: "Exhibits are exported in the Tessivane app, into the case folder.",
  none: "Add at least one exhibit before exporting all exhibits.",
  failure: "Those exhibits could not be exported.",
};

export function executeHearingSetExport(store: ProjectStore, input: HearingSetExportInput): Promise<HearingSetExportResult> {
  return exportExhibits(store, input, HEARING_SET);
}

export function executeAllExhibitsExport(store: ProjectStore, input: HearingSetExportInput): Promise<HearingSetExportResult> {
  return exportExhibits(store, input, ALL_EXHIBITS);
}

function versionsOf(project: Pick<ProjectRecord, "hearingSetVersions">): HearingSetVersion[] {
  return recordsOf(project.hearingSetVersions) as unknown as HearingSetVersion[];
}

/** The size limit: the one asked for, else the smallest of the productions the exhibits use, else the packet's. */
function sizeLimit(input: HearingSetExportInput, exhibits: readonly ExhibitAssignment[], revisions: readonly CaseRevision[], project: ProjectRecord): number {
  if (typeof input.maxPartBytes === "number") return input.maxPartBytes;
  const used = exhibits.flatMap((exhibit) => {
    const limit = exhibit.productionRevisionId ? findRevision(revisions, exhibit)?.revision.maxPartBytes : undefined;
    return typeof limit === "number" && limit >= 1024 ? [limit] : [];
  });
  return used.length > 0 ? Math.min(...used) : packetMaxPartBytes(packetOf(project));
}

/** Whether a version is still in the case: its manifest.json reads back with the SHA-256 recorded. */
async function versionStillThere(store: ProjectStore, version: HearingSetVersion): Promise<boolean> {
  if (!store.desktop) return true;
  try {
    await store.readCaseFile(`${version.folderPath}/manifest.json`, version.manifestSha256 || null);
    return true;
  } catch {
    return false;
  }
}

async function readManifest(store: ProjectStore, version: HearingSetVersion): Promise<Record<string, unknown>> {
  try {
    const parsed: unknown = JSON.parse(new TextDecoder().decode(await store.readCaseFile(`${version.folderPath}/manifest.json`, null)));
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

/** File names inside one version, unique without letter case. */
function splitFileNames(used: Set<string>) {
  return (name: string, partNumber: number): string => {
    const stem = `${name.replace(/\.pdf$/i, "")} Part ${String(partNumber).padStart(2, "0")}`;
    let candidate = `${stem}.pdf`;
    for (let k = 2; used.has(candidate.toLowerCase()); k += 1) candidate = `${stem} (${k}).pdf`;
    used.add(candidate.toLowerCase());
    return candidate;
  };
}

async function exportExhibits(store: ProjectStore, input: HearingSetExportInput, kind: HearingSetKind): Promise<HearingSetExportResult> {
  const read = await store.read(input.projectId, VISIT_LOAD_FAILED);
  const project = read.project;
  if (projectTypeOf(project.type) !== kind.type) throw new Error(kind.wrongType);
  if (!store.desktop) throw new Error(kind.notInApp);
  const exhibits = orderExhibitAssignments(coerceExhibitAssignments(project.exhibits));
  if (exhibits.length === 0) throw new Error(kind.none);

  const versions = versionsOf(project);
  const n = 1 + versions.reduce((max, version) => (Number.isSafeInteger(version.version) ? Math.max(max, version.version) : max), 0);
  const superseded = versions.find((version) => version.version === n - 1) ?? versions[versions.length - 1] ?? null;
  const versionId = `hsv-${project.id}-${n}`;
  const createdAtIso = new Date().toISOString();
  const revisions = caseRevisions(read);
  const limit = hearingPartLimit(sizeLimit(input, exhibits, revisions, project));
  const pageMap = pageMapReader(store);
  const documents = documentsOf(read);
  const documentOf = (id: string) => documents.find((source) => source.id === id);

  const carried = new Map<string, ExhibitCarried>();
  for (const exhibit of exhibits) {
    if (exhibit.productionRevisionId) continue;
    const found = await carriedBy(project, exhibit, revisions, pageMap);
    if (found.stamp || found.bates) carried.set(exhibit.id, found);
  }
  const printableDigests: Record<string, string> = {};
  for (const exhibit of exhibits) {
    const digest = await heldSha256(printableHeld(documentOf(exhibit.sourceId)));
    if (digest) printableDigests[exhibit.sourceId] = digest;
  }
  const preparedBy = (input.preparedBy ?? "").trim();
  const inputDigest = await hearingSetInputDigest({
    name: project.name,
    maxPartBytes: limit,
    exhibits,
    ...(preparedBy ? { preparedBy } : {}),
    carried: [...carried].map(([exhibitId, entry]): HearingSetCarried => ({ exhibitId, stamps: entry.stamps, bates: entry.bates && { revisionId: entry.bates.revisionId, pages: entry.bates.pages } })),
    documents: printableDigests,
  });
  const newest = versions[versions.length - 1];
  if (newest && newest.inputDigest === inputDigest && (await versionStillThere(store, newest))) {
    return { snapshot: snapshotOfStoreRead(read), version: newest, unchanged: true };
  }

  const others = (await store.hearingSetFolders()).filter((entry) => entry.projectId !== project.id).map((entry) => entry.folder);
  const ownVersions = versions.filter((version) => version.folderPath);
  const own = ownVersions.length > 0 ? parentFolderOf(ownVersions[ownVersions.length - 1]!.folderPath) : null;
  const folder = hearingSetVersionFolder(hearingSetFolder(project.name, others, own), n, createdAtIso);

  try {
    const built = await buildVersion(store, {
      project,
      exhibits,
      revisions,
      pageMap,
      documentOf,
      carried,
      limit,
      versionId,
      folder,
      fontBytes: input.fontBytes,
      preparedBy,
    });
    const version: HearingSetVersion = {
      id: versionId,
      projectId: project.id,
      version: n,
      supersedesVersion: superseded?.version ?? null,
      supersedesVersionId: superseded?.id ?? null,
      createdAtIso,
      finalizedAtIso: "",
      folderPath: folder,
      maxPartBytes: limit,
      exhibitCount: exhibits.length,
      exhibitListDocx: built.docx,
      exhibitListPdf: built.listPdf,
      binderParts: built.binderParts,
      exhibits: built.entries.map((entry) => entry.exhibit),
      inputDigest,
    };
    const manifest = hearingSetManifest({
      version,
      projectName: project.name,
      exhibits: built.entries,
      caseFields: hearingSetCaseFields(exhibits),
      warnings: built.warnings,
    });
    const json = hearingSetManifestBytes(manifest);
    version.manifestBytes = await store.stageExportFile(versionId, "manifest.json", `${folder}/manifest.json`, json);
    version.manifestSha256 = (await heldSha256(json)) ?? undefined;
    version.finalizedAtIso = new Date().toISOString();

    const result = await store.update(
      project.id,
      (next) => {
        const present = versionsOf(next);
        if (present.some((entry) => entry.id === version.id || entry.version === version.version)) return;
        next.hearingSetVersions = [...next.hearingSetVersions, version as unknown as Record<string, unknown>];
      },
      { failure: kind.failure, action: `hearing-set-exported ${versionId}` },
    );
    const stored = versionsOf(result.project).find((entry) => entry.id === versionId) ?? version;
    return { snapshot: snapshotOfStoreRead(result), version: stored, manifest };
  } catch (failure) {
    const again = await store.read(project.id).catch(() => null);
    const there = again ? versionsOf(again.project).find((entry) => entry.id === versionId) : undefined;
    if (again && there) return { snapshot: snapshotOfStoreRead(again), version: there, manifest: await readManifest(store, there) };
    store.discardStagedExport(versionId);
    throw failure;
  } finally {
    store.emptyCaseFileCache?.();
  }
}

interface VersionBuild {
  project: ProjectRecord;
  exhibits: readonly ExhibitAssignment[];
  revisions: readonly CaseRevision[];
  pageMap: (revision: ProductionRevision) => Promise<ProductionPageMapRow[]>;
  documentOf: (id: string) => Source | undefined;
  carried: ReadonlyMap<string, ExhibitCarried>;
  limit: number;
  versionId: string;
  folder: string;
  fontBytes: FontBytes | undefined;
  preparedBy: string;
}

interface BuiltFile extends HearingSetExhibitFile {
  pdfBytes: HeldBytes;
}

async function buildVersion(store: ProjectStore, build: VersionBuild) {
  const { project, exhibits, folder, versionId, limit } = build;
  const fileLimit = exhibitFileLimit(limit);
  const limitText = hearingLimitText(limit);
  const warnings: string[] = [];
  const used = new Set<string>();
  const partName = splitFileNames(used);
  const stage = (fileName: string, bytes: Uint8Array) => store.stageExportFile(versionId, fileName, `${folder}/${fileName}`, bytes);

  const occurrencesOf: Record<string, ProductionPageMapRow[]> = {};
  const carriedBates: Record<string, CarriedBatesPages> = {};
  const filesOf = new Map<string, BuiltFile[]>();
  const revisionOf = new Map<string, CaseRevision>();

  for (const exhibit of exhibits) {
    const heading = `EXHIBIT ${exhibit.designation}`;
    const name = exportExhibitFileName(exhibit, used);
    const onPart = async (part: { partNumber: number; bytes: Uint8Array; pageCount: number }, whole: boolean): Promise<BuiltFile> => {
      const fileName = whole ? name : partName(name, part.partNumber);
      const readBack = await inspectPdfPageCount(part.bytes);
      if (readBack !== part.pageCount) throw new Error(`${heading} page count (${readBack}) did not match expected (${part.pageCount}).`);
      const handle = await stage(fileName, part.bytes);
      if (part.bytes.byteLength > fileLimit) warnings.push(`${fileName} is larger than the ${limitText} file limit because a single page is larger than the limit.`);
      return {
        partNumber: part.partNumber,
        fileName,
        filePath: `${folder}/${fileName}`,
        pdfSha256: handle.sha256,
        byteSize: part.bytes.byteLength,
        pageCount: part.pageCount,
        pdfBytes: handle,
      };
    };
    let files: BuiltFile[];
    let expected: number;
    if (exhibit.productionRevisionId) {
      const found = findRevision(build.revisions, exhibit);
      if (!found) throw new Error(`The production revision for ${heading} could not be found in this case.`);
      revisionOf.set(exhibit.id, found);
      const occurrences = productionExhibitOccurrences(exhibit, await build.pageMap(found.revision));
      occurrencesOf[exhibit.id] = occurrences;
      expected = occurrences.length > 0 ? occurrences.length : exhibitPageCount(exhibit);
      files = await buildProductionExhibitParts(
        {
          assignment: exhibit,
          revision: found.revision,
          occurrences,
          ...(build.fontBytes ? { fontBytes: build.fontBytes } : {}),
          readPartBytes: partReader(store, found.revision),
        },
        fileLimit,
        onPart,
      );
    } else {
      const source = build.documentOf(exhibit.sourceId);
      if (!source) throw new Error(`The source file for ${heading} is not in this case.`);
      const carried = build.carried.get(exhibit.id) ?? null;
      if (carried?.bates) carriedBates[exhibit.id] = carried.bates.pages;
      expected = exhibitPageCount(exhibit);
      const pdf = await documentExhibitPdf(store, project, source, exhibit, carried, build.fontBytes);
      files = await splitExhibitPdf(pdf, fileLimit, onPart);
    }
    const actual = files.reduce((sum, file) => sum + file.pageCount, 0);
    if (actual !== expected) throw new Error(`${heading} page count (${actual}) did not match expected (${expected}).`);
    if (files.length > 1) {
      warnings.push(
        `${heading} is larger than the ${limitText} file limit, so it is saved in ${files.length} parts (${files[0]!.fileName} to ${files[files.length - 1]!.fileName}).`,
      );
    }
    filesOf.set(exhibit.id, files);
  }

  const documents = exhibits.map((exhibit) => build.documentOf(exhibit.sourceId)).filter((source): source is Source => Boolean(source));
  const rows = exhibitListRows(
    exhibits,
    documents.map((source) => ({ id: source.id, fileName: source.fileName })),
    occurrencesOf,
    carriedBates,
  );
  const caseFields = hearingSetCaseFields(exhibits);
  const list = {
    setName: project.name,
    version: Number(versionId.slice(versionId.lastIndexOf("-") + 1)),
    rows,
    ...caseFields,
    ...(build.preparedBy ? { preparedBy: build.preparedBy } : {}),
    sample: isSampleHearingSet(documents),
    ...(build.fontBytes ? { fontBytes: build.fontBytes } : {}),
  };
  const docxBytes = buildExhibitListDocx(list);
  const docxHandle = await stage("Exhibit list.docx", docxBytes);
  const listBuilt = await buildExhibitListPdf(list);
  const listHandle = await stage("Exhibit list.pdf", listBuilt.bytes);

  const rowOf = new Map(rows.map((row) => [row.exhibitId, row] as const));
  const items: BinderExhibitItem[] = exhibits.flatMap((exhibit) =>
    (filesOf.get(exhibit.id) ?? []).map((file, i) => ({
      assignment: exhibit,
      row: rowOf.get(exhibit.id)!,
      tabSheet: i === 0,
      byteSize: file.byteSize,
      pageCount: file.pageCount,
      fileName: file.fileName,
      // From Staging, where the file is, checked against its SHA-256: the final path has nothing yet.
      readExhibitPdfBytes: () => store.readCaseFile(exportStagingPath(versionId, file.fileName), file.pdfSha256),
    })),
  );
  let binderPages = 0;
  const binderParts = await buildHearingBinderParts({
    ...list,
    versionFolder: folder,
    exhibitItems: items,
    maxPartBytes: limit,
    onBinderPartBuilt: async (part, bytes) => {
      if ((await inspectPdfPageCount(bytes)) !== part.pageCount) throw new Error("The binder PDF page count did not match the planned pages.");
      binderPages += part.pageCount;
      if (bytes.byteLength > limit) warnings.push(`${part.fileName} is larger than the ${limitText} file limit.`);
      return stage(part.fileName, bytes);
    },
  });
  const planned = listBuilt.pageCount + exhibits.length + items.reduce((sum, item) => sum + item.pageCount, 0);
  const listParts = binderParts.filter((part) => part.includesExhibitList).length;
  if (binderPages !== planned + (listParts - 1) * listBuilt.pageCount) throw new Error("The binder PDF page count did not match the planned pages.");

  const entries: HearingSetManifestExhibit[] = exhibits.map((exhibit) => {
    const files = filesOf.get(exhibit.id) ?? [];
    const first = files[0]!;
    const row = rowOf.get(exhibit.id)!;
    const found = revisionOf.get(exhibit.id);
    const document = build.documentOf(exhibit.sourceId);
    const original = isRecord(document?.original) ? document.original : null;
    const entry: HearingSetExhibit = {
      id: exhibit.id,
      designation: exhibit.designation,
      description: row.description,
      fileName: first.fileName,
      filePath: first.filePath,
      pdfSha256: first.pdfSha256,
      byteSize: first.byteSize,
      pageCount: files.reduce((sum, file) => sum + file.pageCount, 0),
      batesStartLabel: row.batesStartLabel,
      batesEndLabel: row.batesEndLabel,
      ...(exhibit.productionRevisionId
        ? {
            ...(exhibit.productionProjectId ?? found?.projectId ? { productionProjectId: exhibit.productionProjectId ?? found?.projectId } : {}),
            ...(exhibit.productionProjectName ?? found?.projectName ? { productionProjectName: exhibit.productionProjectName ?? found?.projectName } : {}),
            productionRevisionId: exhibit.productionRevisionId,
            ...(exhibit.productionRevision ?? found?.revision.revision ? { productionRevision: exhibit.productionRevision ?? found?.revision.revision } : {}),
          }
        : {}),
      sourceId: exhibit.sourceId,
      pageStart: exhibit.pageStart,
      pageEnd: exhibit.pageEnd,
      pdfBytes: first.pdfBytes,
      ...(files.length > 1 ? { parts: files.map((file) => ({ ...file })) } : {}),
    };
    return {
      exhibit: entry,
      assignment: exhibit,
      row,
      document: document ? { fileName: document.fileName, ...(typeof original?.sha256 === "string" ? { originalSha256: original.sha256 } : {}) } : null,
      occurrences: occurrencesOf[exhibit.id] ?? [],
    };
  });
  return {
    docx: { fileName: "Exhibit list.docx", filePath: `${folder}/Exhibit list.docx`, sha256: docxHandle.sha256, byteSize: docxBytes.byteLength, bytes: docxHandle },
    listPdf: {
      fileName: "Exhibit list.pdf",
      filePath: `${folder}/Exhibit list.pdf`,
      sha256: listHandle.sha256,
      byteSize: listBuilt.bytes.byteLength,
      pageCount: listBuilt.pageCount,
      bytes: listHandle,
    },
    binderParts,
    entries,
    warnings,
  };
}
