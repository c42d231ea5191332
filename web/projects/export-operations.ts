/**
 * The life of a packet or production export through the project service: reserve (numbers taken
 * and saved before any file exists), build, finalize (files and record in one save), or fail,
 * release or void. Bates numbers once saved as used are never handed out twice, and a file that
 * carries them reaches the export folders only with the save that records it: every labelled file
 * is staged and moved by the commit.
 *
 * Inputs are digested from the records as the store keeps them, never from the working copies the
 * screens use (those carry presented fields the stored ones lack). Anything that needs the disk
 * (a look into a revision folder, a staged file) is asked before an update, never inside one: the
 * store runs one operation at a time, and an update that waited on another would wait on itself.
 */

import {
  allocateBatesRange,
  applyRestoreReview,
  assertBatesSettings,
  assertReservedExportBundle,
  assignBatesLabels,
  BatesOverflowError,
  batesPreviewWarnings,
  batesSeriesKey,
  buildExportManifest,
  buildProductionExportArtifacts,
  buildProductionPageMap,
  clonePacket,
  collectCaseBatesRanges,
  compactVoidedExport,
  computeProductionPlanSignature,
  countPacketOutputPages,
  estimateProductionBytes,
  emptyBatesLedger,
  EXPORT_BUNDLE_FINALIZE_MESSAGE,
  EXPORT_INPUTS_CHANGED_MESSAGE,
  exportInputDigests,
  exportInputs,
  exportNumberingStart,
  expandPacketPages,
  finalExportManifest,
  GeneratedPageNumberingError,
  generatedPagesNeedNumberingChoice,
  heldSha256,
  isProductionUnchangedFromRevision,
  manifestJsonBytes,
  nextExportVersion,
  packetAllowsUnlimitedPages,
  packetAppliesBates,
  packetAsPreviewed,
  packetExportPath,
  packetIndexExportPath,
  packetMaxPartBytes,
  packetProductionOrder,
  packetSplitMode,
  packetWorkMode,
  parentFolderOf,
  partWithoutBytes,
  ProductionFileTooLargeError,
  productionIndexFileName,
  productionPartFileName,
  productionRevisionFolder,
  productionSingleFileName,
  PacketTooLargeError,
  PRODUCTION_MANIFEST_FILE,
  PRODUCTIONS_FOLDER,
  projectExportFolder,
  resolveBatesSettings,
  sameExportInputs,
  sameInputDigests,
  type BatesContinuation,
  type BatesSettings,
  type ExportManifest,
  type ExportRecord,
  type LabeledPage,
  type LedgerProject,
  type Packet,
  type ProductionPart,
  type ProductionRevision,
  type RestoreReviewChoice,
} from "@/builders";
import { errorText, inspectPdfPageCount, isRecord, MAX_PACKET_OUTPUT_PAGES, recordsOf, type FontBytes } from "@/engine";
import { caseFileHandle, isCaseFileHandle, type HeldBytes } from "./held-bytes";
import { uuidOrTimeId } from "./ids";
import { VISIT_LOAD_FAILED, packetOf, presentedInputs, sourcesOf, stampsOf, updateVisit } from "./project-service";
import type { ProjectChangeContext, ProjectStore } from "./project-store";
import { projectTypeOf, type ProjectPacket, type ProjectRecord } from "./record";
import { fromExportRecord } from "./record-conversions";
import { snapshotOfStoreRead, walkedSources, type VisitSnapshot } from "./visit-snapshot";

const RESERVE_FAILED = "That export could not be reserved.";
const FINALIZE_FAILED = "That export could not be finalized.";
const NOT_WAITING = "That export is not waiting to be finalized.";
const NOT_FOUND = "That export was not found.";
const CLOSED = "That export is already closed.";
const FINALIZED_NOT_VOIDABLE = "A finalized export cannot be voided. Create a new export version.";
const RESUME_MISMATCH = "Existing files in that export folder did not match the manifest.";
const PACKET_SAVE_FAILED = "That packet could not be saved.";

/** A failure after which the export's numbers must stay used: files of it may exist. */
export class KeepReservedRangeError extends Error {
  readonly keepReservedRange = true;
  constructor(message: string) {
    super(message);
    this.name = "KeepReservedRangeError";
  }
}

// ---- Reading records -------------------------------------------------------------------------------

export function exportsOf(project: Pick<ProjectRecord, "exports">): ExportRecord[] {
  return recordsOf(project.exports) as unknown as ExportRecord[];
}

function findExport(project: Pick<ProjectRecord, "exports">, exportId: string): ExportRecord | undefined {
  return exportsOf(project).find((record) => record.id === exportId);
}

function revisionsOf(project: Pick<ProjectRecord, "productionRevisions">): ProductionRevision[] {
  return recordsOf(project.productionRevisions) as unknown as ProductionRevision[];
}

/** The input digests of an export's packet, taken of the records as stored. */
async function storedInputDigests(packet: Pick<Packet, "items">, project: ProjectRecord): Promise<Record<string, string>> {
  return exportInputDigests(exportInputs(packet, stampsOf(project), sourcesOf(project)));
}

function isClosed(status: unknown): boolean {
  return status === "finalized" || status === "voided" || status === "canceled";
}

/** A packet export counts as a production when it applies Bates and is produced in parts or as a production. */
export function isProductionExport(packet: Packet, projectType: unknown, partCount = 0): boolean {
  if (!packetAppliesBates(packet)) return false;
  return (
    projectTypeOf(projectType) === "discovery-production" ||
    packetWorkMode(packet) === "bates" ||
    packetSplitMode(packet) !== "one-pdf" ||
    partCount > 1
  );
}

function packetOptions(store: ProjectStore, project: Pick<ProjectRecord, "type">) {
  return { desktop: store.desktop === true, projectType: projectTypeOf(project.type) };
}

/** The production folders other projects of the case use or have reserved. */
function productionFoldersOf(projects: readonly ProjectRecord[]): string[] {
  return projects.flatMap((project) => [
    ...revisionsOf(project).flatMap((revision) => (revision.folderPath ? [parentFolderOf(revision.folderPath)] : [])),
    ...exportsOf(project).flatMap((record) => (record.revisionFolder ? [parentFolderOf(record.revisionFolder)] : [])),
  ]);
}

/** The production folder this project was given with its first revision or reservation. */
function ownProductionFolder(project: ProjectRecord): string | null {
  const revisions = revisionsOf(project).filter((revision) => revision.folderPath);
  const last = revisions[revisions.length - 1];
  if (last?.folderPath) return parentFolderOf(last.folderPath);
  const reserved = exportsOf(project).filter((record) => record.revisionFolder);
  const latest = reserved[reserved.length - 1];
  return latest?.revisionFolder ? parentFolderOf(latest.revisionFolder) : null;
}

async function assertInputsUnchanged(project: ProjectRecord, record: ExportRecord, manifest?: ExportManifest): Promise<void> {
  const packet = record.packet ?? packetOf(project);
  let now: Record<string, string>;
  try {
    now = await storedInputDigests(packet, project);
  } catch {
    throw new Error(EXPORT_INPUTS_CHANGED_MESSAGE);
  }
  const reserved = record.manifest?.inputDigests;
  if (!sameInputDigests(now, reserved)) throw new Error(EXPORT_INPUTS_CHANGED_MESSAGE);
  if (manifest && !sameInputDigests(now, manifest.inputDigests)) throw new Error(EXPORT_INPUTS_CHANGED_MESSAGE);
}

// ---- The packet -------------------------------------------------------------------------------------

export async function saveProjectPacket(store: ProjectStore, projectId: string, packet: Packet): Promise<VisitSnapshot> {
  return updateVisit(
    store,
    projectId,
    (project) => {
      const options = packetOptions(store, project);
      const given = clonePacket(packet);
      if (!packetAllowsUnlimitedPages(given, options) && given.items.length > MAX_PACKET_OUTPUT_PAGES) throw new PacketTooLargeError();
      const { stamps, sources } = presentedInputs(project);
      const recordIds = new Set(stamps.map((stamp) => stamp.id));
      const sourceIds = new Set(sources.map((source) => source.id));
      const items = given.items.filter((item) => (item.kind === "record" ? recordIds.has(item.recordId) : sourceIds.has(item.sourceId)));
      const pruned: Packet = { ...given, items, includeIndex: given.includeIndex !== false };
      countPacketOutputPages(pruned, stamps, sources, options);
      project.packet = pruned as unknown as ProjectPacket;
    },
    PACKET_SAVE_FAILED,
    "packet-saved",
  );
}

// ---- Reserving --------------------------------------------------------------------------------------

export interface ReserveExportInput {
  projectId: string;
  packet?: Packet | null;
  continuation?: BatesContinuation;
  /** "new-numbers" refuses a reprint of the latest revision. */
  reprint?: string;
  warnings?: readonly string[];
}

export interface ReservedExport {
  snapshot: VisitSnapshot;
  record: ExportRecord;
  /** The project as the store keeps it right after the reservation. */
  project: ProjectRecord;
}

interface Numbering {
  pages: LabeledPage[];
  batesSettings: BatesSettings | null;
  seriesKey: string;
  rangeStart: number | null;
  rangeEnd: number | null;
  reprintOfRevision?: number;
  ledger: unknown;
}

function numberPages(
  project: ProjectRecord,
  packet: Packet,
  pages: LabeledPage[],
  inputs: ReturnType<typeof presentedInputs>,
  others: readonly ProjectRecord[],
  input: ReserveExportInput,
): Numbering {
  const ledger = project.batesLedger;
  if (!packetAppliesBates(packet)) return { pages, batesSettings: null, seriesKey: "", rangeStart: null, rangeEnd: null, ledger };
  const settings = assertBatesSettings(resolveBatesSettings(packet));
  const revisions = revisionsOf(project);
  const latest = revisions[revisions.length - 1] ?? null;
  const unchanged = isProductionUnchangedFromRevision({ packet, pages, sources: inputs.sources, stamps: inputs.stamps, latestRevision: latest });
  const caseRanges = collectCaseBatesRanges([project, ...others] as unknown as LedgerProject[]);
  const start = exportNumberingStart({
    settings,
    packet,
    unchanged,
    latestRevision: latest,
    reprintChoice: input.reprint,
    continuation: input.continuation ?? "continue",
    ledger,
    caseBatesRanges: caseRanges,
    projectId: project.id,
  });
  const numberGeneratedPages = packet.numberGeneratedPages;
  if (start.kind === "reprint" && latest) {
    const used = { ...settings, start: start.start };
    const labelled = assignBatesLabels(pages, used, { numberGeneratedPages });
    if (labelled.overflow) throw new BatesOverflowError();
    return {
      pages: labelled.pages,
      batesSettings: used,
      seriesKey: latest.seriesKey ?? batesSeriesKey(settings.prefix, settings.suffix),
      rangeStart: latest.rangeStart ?? null,
      rangeEnd: latest.rangeEnd ?? null,
      reprintOfRevision: latest.revision,
      ledger,
    };
  }
  const counted = assignBatesLabels(pages, { ...settings, start: start.start }, { numberGeneratedPages });
  const allocation = allocateBatesRange({
    settings,
    ledger,
    numberedCount: counted.numberedCount,
    continuation: start.kind === "allocate" ? start.continuation : "continue",
    ...(start.kind === "allocate" && start.minStart !== undefined ? { minStart: start.minStart } : {}),
    exports: project.exports,
    caseRanges,
    projectId: project.id,
  });
  let used = settings;
  let labelled = counted;
  if (allocation.start > 0) {
    used = { ...settings, start: allocation.start };
    labelled = assignBatesLabels(pages, used, { numberGeneratedPages });
    if (labelled.overflow) throw new BatesOverflowError();
  }
  return {
    pages: labelled.pages,
    batesSettings: used,
    seriesKey: allocation.seriesKey,
    rangeStart: allocation.start > 0 ? allocation.start : null,
    rangeEnd: allocation.end > 0 ? allocation.end : null,
    ledger: allocation.ledger,
  };
}

export async function reserveExport(store: ProjectStore, input: ReserveExportInput): Promise<ReservedExport> {
  const read = await store.read(input.projectId, RESERVE_FAILED);
  const stored = read.project;
  const options = packetOptions(store, stored);
  const presented = presentedInputs(stored);
  const packet = packetAsPreviewed(
    packetOf({ packet: (input.packet ?? stored.packet) as ProjectPacket }),
    walkedSources(presented.sources, stored),
    stored.documentFolders,
    presented.stamps,
    stored.type,
  );
  if (options.desktop && packetAppliesBates(packet) && packetSplitMode(packet) === "one-pdf") {
    const pages = expandPacketPages(packet, presented.stamps, presented.sources, options);
    const estimate = estimateProductionBytes(pages, presented.sources, presented.stamps);
    const limit = packetMaxPartBytes(packet);
    if (pages.length > 1 && estimate > limit) throw new ProductionFileTooLargeError(estimate, limit);
  }
  const inputs = exportInputs(packet, stampsOf(stored), sourcesOf(stored));
  const digests = await exportInputDigests(inputs);

  let exportId = "";
  const result = await store.update(
    input.projectId,
    async (project, context: ProjectChangeContext) => {
      const now = exportInputs(packet, stampsOf(project), sourcesOf(project));
      if (!sameExportInputs(now, inputs) || !sameInputDigests(await exportInputDigests(now), digests)) {
        throw new Error(EXPORT_INPUTS_CHANGED_MESSAGE);
      }
      const current = presentedInputs(project);
      countPacketOutputPages(packet, current.stamps, current.sources, options);
      const pages = expandPacketPages(packet, current.stamps, current.sources, options);
      if (generatedPagesNeedNumberingChoice(pages, packet)) throw new GeneratedPageNumberingError();

      const createdAtIso = new Date().toISOString();
      const id = uuidOrTimeId("exp-");
      const version = nextExportVersion(project.exports);
      const others = context.otherProjects?.() ?? [];
      let production: Pick<ExportRecord, "revision" | "revisionId" | "revisionFolder"> = {};
      if (isProductionExport(packet, project.type)) {
        const taken = [
          ...revisionsOf(project).map((revision) => revision.revision),
          ...exportsOf(project)
            .filter((record) => record.status === "reserved" || record.status === "failed")
            .map((record) => record.revision ?? 0),
        ];
        const revision = 1 + taken.reduce((max, n) => (Number.isSafeInteger(n) ? Math.max(max, n) : max), 0);
        const folder = projectExportFolder(PRODUCTIONS_FOLDER, project.name, "Production", productionFoldersOf(others), ownProductionFolder(project));
        production = {
          revision,
          revisionId: `rev-${project.id}-${revision}`,
          revisionFolder: productionRevisionFolder(project.name, revision, createdAtIso, folder),
        };
      }
      const numbering = numberPages(project, packet, pages, current, others, input);
      const exportPacket: Packet = numbering.batesSettings ? { ...clonePacket(packet), bates: numbering.batesSettings } : clonePacket(packet);
      const warnings = [...(input.warnings ?? [])];
      const manifest = await buildExportManifest({
        exportId: id,
        version,
        createdAtIso,
        packet: exportPacket,
        pages: numbering.pages,
        stamps: current.stamps,
        sources: current.sources,
        batesSettings: numbering.batesSettings,
        batesStart: numbering.rangeStart,
        batesEnd: numbering.rangeEnd,
        warnings,
        revisionFolder: production.revisionFolder ?? null,
        reprintOfRevision: numbering.reprintOfRevision ?? null,
        inputDigests: digests,
      });
      const record: ExportRecord = {
        id,
        version,
        ...production,
        ...(numbering.reprintOfRevision !== undefined ? { reprintOfRevision: numbering.reprintOfRevision } : {}),
        status: "reserved",
        createdAtIso,
        updatedAtIso: createdAtIso,
        packet: exportPacket,
        pages: numbering.pages,
        batesSettings: numbering.batesSettings,
        seriesKey: numbering.seriesKey,
        rangeStart: numbering.rangeStart,
        rangeEnd: numbering.rangeEnd,
        continuation: input.continuation ?? "continue",
        manifest,
        warnings,
      };
      project.exports = [...project.exports, record as unknown as Record<string, unknown>];
      project.batesLedger = numbering.ledger as ProjectRecord["batesLedger"];
      project.packet = packet as unknown as ProjectPacket;
      exportId = id;
    },
    { failure: RESERVE_FAILED, action: "export-reserved" },
  );
  const record = findExport(result.project, exportId);
  if (!record) throw new Error(RESERVE_FAILED);
  return { snapshot: snapshotOfStoreRead(result), record: fromExportRecord(record), project: result.project };
}

// ---- Finalizing ---------------------------------------------------------------------------------------

export interface FinalizeExportInput {
  manifest: ExportManifest;
  pdfBytes?: HeldBytes | null;
  companionIndexBytes?: HeldBytes | null;
  manifestBytes?: HeldBytes | null;
  parts?: readonly ProductionPart[] | null;
  /** The parts' (or the PDF's) page counts were taken as they were built. */
  partsVerified?: boolean;
  /** The PDF's page count, when it was taken as it was built. */
  pdfPageCount?: number;
}

function bundleFails(): never {
  throw new Error(EXPORT_BUNDLE_FINALIZE_MESSAGE);
}

async function pageCountOf(store: ProjectStore, held: HeldBytes, verified: number | undefined): Promise<number> {
  if (verified !== undefined) return verified;
  try {
    return await inspectPdfPageCount(await store.readHeldBytes(held));
  } catch {
    return bundleFails();
  }
}

function byteSizeOf(held: HeldBytes): number {
  return isCaseFileHandle(held) ? held.size : held.byteLength;
}

function labelsOf(pages: readonly LabeledPage[]): { first: string | null; last: string | null } {
  const labelled = pages.filter((page) => typeof page.batesLabel === "string");
  return { first: labelled[0]?.batesLabel ?? null, last: labelled[labelled.length - 1]?.batesLabel ?? null };
}

export async function finalizeExport(
  store: ProjectStore,
  projectId: string,
  exportId: string,
  built: FinalizeExportInput,
): Promise<VisitSnapshot> {
  const read = await store.read(projectId, VISIT_LOAD_FAILED);
  const record = findExport(read.project, exportId);
  if (!record) throw new Error(EXPORT_INPUTS_CHANGED_MESSAGE);
  if (record.status === "finalized") return snapshotOfStoreRead(read);
  await assertInputsUnchanged(read.project, record, built.manifest);

  const project = read.project;
  const packet = record.packet ?? packetOf(project);
  const given = built.parts ?? [];
  const production = isProductionExport(packet, project.type, given.length);
  const revision = record.revision ?? record.version;
  const folder = record.revisionFolder ?? productionRevisionFolder(project.name, revision, record.createdAtIso);
  const pages = record.pages ?? [];

  let parts: ProductionPart[] = [];
  let pdf: HeldBytes;
  let pdfSha256: string;
  let pdfPageCount: number;
  if (production && given.length > 0) {
    for (const part of given) {
      const held = part.pdfBytes as HeldBytes | undefined;
      if (!held) bundleFails();
      const sha256 = isCaseFileHandle(held) ? held.sha256 : await heldSha256(held);
      if (!sha256) bundleFails();
      const verified = built.partsVerified && isCaseFileHandle(held) ? part.pageCount : undefined;
      const pageCount = await pageCountOf(store, held, verified);
      parts.push({
        ...part,
        pageCount,
        pdfSha256: sha256,
        byteSize: byteSizeOf(held),
        pdfBytes: held,
        filePath: part.filePath ?? `${folder}/${productionPartFileName(part)}`,
      });
    }
    pdf = built.pdfBytes ?? (parts[0]?.pdfBytes as HeldBytes);
    pdfSha256 = parts[0]?.pdfSha256 as string;
    pdfPageCount = parts[0]?.pageCount ?? 0;
  } else {
    if (!built.pdfBytes) bundleFails();
    pdf = built.pdfBytes;
    pdfSha256 = (await heldSha256(pdf)) ?? bundleFails();
    pdfPageCount = await pageCountOf(store, pdf, built.partsVerified ? built.pdfPageCount : undefined);
    if (production) {
      const labels = labelsOf(pages);
      const fileName = productionSingleFileName(project.name, revision, record.createdAtIso);
      parts = [
        {
          partNumber: 1,
          label: project.name,
          fileName,
          folderId: null,
          startOutputIndex: 1,
          endOutputIndex: pages.length,
          pageCount: pdfPageCount,
          batesStartLabel: labels.first,
          batesEndLabel: labels.last,
          batesStart: record.rangeStart,
          batesEnd: record.rangeEnd,
          pdfSha256,
          byteSize: byteSizeOf(pdf),
          pdfBytes: pdf,
          filePath: isCaseFileHandle(pdf) ? pdf.path : `${folder}/${fileName}`,
        },
      ];
    }
  }
  const companionIndexSha256 = built.companionIndexBytes ? await heldSha256(built.companionIndexBytes) : null;
  const manifest = finalExportManifest(built.manifest, {
    packet,
    pdfSha256,
    companionIndexSha256,
    warnings: built.manifest.warnings ?? record.warnings ?? [],
    reprintOfRevision: record.reprintOfRevision ?? null,
    revisionFolder: production ? folder : null,
    parts: production ? parts : null,
  });
  const manifestBytes: HeldBytes | null = production ? (built.manifestBytes ?? manifestJsonBytes(manifest)) : null;
  const manifestSha256 = manifestBytes ? await heldSha256(manifestBytes) : null;
  const planInputs = presentedInputs(project);

  const result = await store.update(
    projectId,
    async (next) => {
      const current = findExport(next, exportId);
      if (!current) throw new Error(EXPORT_INPUTS_CHANGED_MESSAGE);
      if (current.status !== "reserved" && current.status !== "failed") throw new Error(NOT_WAITING);
      await assertInputsUnchanged(next, current, manifest);
      assertReservedExportBundle(current, {
        pdfPageCount,
        companionIndexBytes: built.companionIndexBytes,
        manifest,
        parts: production ? parts : null,
      });
      const finalizedAtIso = new Date().toISOString();
      const revisionId = current.revisionId ?? `rev-${next.id}-${revision}`;
      const pageMap = production ? buildProductionPageMap(current.pages, parts, next.documentFolders?.folderOf) : undefined;
      const revisions = revisionsOf(next);
      const clash = production ? revisions.find((entry) => entry.id === revisionId || entry.revision === revision) : undefined;
      if (clash && clash.exportId !== current.id) {
        throw new Error(
          `Revision ${revision} is already taken by another finished export, so this one cannot be finished. Start the export again to give it the next revision number.`,
        );
      }
      const { error: _error, ...rest } = current;
      const finalized: ExportRecord = {
        ...rest,
        status: "finalized",
        updatedAtIso: finalizedAtIso,
        finalizedAtIso,
        pdfBytes: pdf,
        pdfSha256,
        ...(built.companionIndexBytes ? { companionIndexBytes: built.companionIndexBytes, companionIndexSha256: companionIndexSha256 ?? undefined } : {}),
        ...(production ? { parts, manifestBytes, manifestSha256: manifestSha256 ?? undefined, pageMap } : {}),
        warnings: manifest.warnings,
        manifest,
      };
      next.exports = exportsOf(next).map((entry) => (entry.id === exportId ? finalized : entry)) as unknown as Record<string, unknown>[];
      const projectPacket = packetOf(next);
      if (current.packet?.batesStartOver && projectPacket.batesStartOver && typeof current.rangeStart === "number") {
        const bates = resolveBatesSettings(projectPacket);
        next.packet = { ...next.packet, batesStartOver: false, bates: { ...bates, start: current.rangeStart } };
      }
      if (production && !clash && pageMap) {
        const settings = current.batesSettings ?? undefined;
        const splitMode = packetSplitMode(packet);
        const entry: ProductionRevision = {
          id: revisionId,
          projectId: next.id,
          revision,
          exportId: current.id,
          createdAtIso: current.createdAtIso,
          finalizedAtIso,
          productionOrder: packetProductionOrder(packet),
          splitMode,
          ...(splitMode === "by-size" ? { maxPartBytes: packetMaxPartBytes(packet) } : {}),
          ...(settings ? { batesSettings: settings } : {}),
          seriesKey: current.seriesKey,
          rangeStart: current.rangeStart,
          rangeEnd: current.rangeEnd,
          ...(current.reprintOfRevision !== undefined ? { reprintOfRevision: current.reprintOfRevision } : {}),
          pageCount: pageMap.length,
          batesStartLabel: pageMap[0]?.batesLabel ?? null,
          batesEndLabel: pageMap[pageMap.length - 1]?.batesLabel ?? null,
          planSignature: computeProductionPlanSignature(packet, current.pages, planInputs.sources, planInputs.stamps),
          folderPath: folder,
          parts: parts.map(partWithoutBytes),
          pageMap,
        };
        next.productionRevisions = [...next.productionRevisions, entry as unknown as Record<string, unknown>];
      }
    },
    { failure: FINALIZE_FAILED, action: `export-finalized ${exportId}` },
  );
  return snapshotOfStoreRead(result);
}

// ---- Failing, releasing, voiding ------------------------------------------------------------------------

function closableExport(project: ProjectRecord, exportId: string): ExportRecord {
  const record = findExport(project, exportId);
  if (!record) throw new Error(NOT_FOUND);
  if (isClosed(record.status)) throw new Error(CLOSED);
  return record;
}

function replaceExport(project: ProjectRecord, record: ExportRecord): void {
  project.exports = exportsOf(project).map((entry) => (entry.id === record.id ? record : entry)) as unknown as Record<string, unknown>[];
}

export async function failExport(store: ProjectStore, projectId: string, exportId: string, error: string): Promise<VisitSnapshot> {
  return updateVisit(store, projectId, (project) => {
    const record = closableExport(project, exportId);
    replaceExport(project, { ...record, status: "failed", updatedAtIso: new Date().toISOString(), error });
  });
}

/** A voided export: no files' bytes, and only what the ledger and the lists still read. */
function voided(record: ExportRecord, error?: string): ExportRecord {
  return compactVoidedExport({
    ...record,
    status: "voided",
    updatedAtIso: new Date().toISOString(),
    ...(error !== undefined ? { error } : {}),
  });
}

/** Whether another project of the case already numbered past `end` in the same series. */
function continuedElsewhere(others: readonly ProjectRecord[], seriesKey: string, end: number): boolean {
  return collectCaseBatesRanges(others as unknown as LedgerProject[]).some((range) => range.seriesKey === seriesKey && range.end > end);
}

export async function releaseFailedExport(
  store: ProjectStore,
  projectId: string,
  exportId: string,
  describe: (givenBack: boolean) => string,
  options: { keepRange?: boolean } = {},
): Promise<VisitSnapshot> {
  let keepRange = options.keepRange === true;
  if (!keepRange && store.desktop) {
    try {
      const read = await store.read(projectId, VISIT_LOAD_FAILED);
      const record = findExport(read.project, exportId);
      if (record?.status === "finalized") return snapshotOfStoreRead(read);
      if (record?.revisionFolder && (await store.hasExistingExportFiles(record.revisionFolder))) keepRange = true;
    } catch {
      keepRange = true;
    }
  }
  return updateVisit(store, projectId, (project, context) => {
    const record = closableExport(project, exportId);
    let givenBack = false;
    const { rangeStart, rangeEnd } = record;
    if (!keepRange && typeof rangeStart === "number" && typeof rangeEnd === "number" && record.reprintOfRevision === undefined) {
      const ledger = isRecord(project.batesLedger) ? project.batesLedger : { series: [], restoreReviewRequired: false };
      const series = recordsOf<{ prefix: string; suffix: string; nextNumber: number }>(ledger.series).find(
        (entry) => batesSeriesKey(entry.prefix, entry.suffix) === record.seriesKey,
      );
      const laterHere = exportsOf(project).some(
        (other) => other.id !== record.id && other.seriesKey === record.seriesKey && typeof other.rangeEnd === "number" && other.rangeEnd > rangeEnd,
      );
      const laterElsewhere = continuedElsewhere(context.otherProjects?.() ?? [], record.seriesKey, rangeEnd);
      if (series && series.nextNumber === rangeEnd + 1 && !laterHere && !laterElsewhere) {
        series.nextNumber = rangeStart;
        project.batesLedger = { ...ledger, series: ledger.series } as ProjectRecord["batesLedger"];
        givenBack = true;
      }
    }
    const closed = voided(givenBack ? { ...record, rangeStart: null, rangeEnd: null } : record, describe(givenBack));
    replaceExport(project, closed);
  });
}

export async function voidReservedExport(store: ProjectStore, projectId: string, exportId: string): Promise<VisitSnapshot> {
  return updateVisit(store, projectId, (project) => {
    const record = findExport(project, exportId);
    if (!record) throw new Error(NOT_FOUND);
    if (record.status === "finalized") throw new Error(FINALIZED_NOT_VOIDABLE);
    replaceExport(project, voided(record));
  });
}

/** The desk's sentence for a released export: whether its Bates numbers came back. */
export function releaseSentence(record: Pick<ExportRecord, "version" | "pages" | "firstBatesLabel" | "lastBatesLabel"> | null, givenBack: boolean): string {
  const name = record && typeof record.version === "number" ? `Export version ${record.version}` : "That export";
  const labels = record ? labelsOf(record.pages ?? []) : { first: null, last: null };
  const first = labels.first ?? record?.firstBatesLabel ?? null;
  const last = labels.last ?? record?.lastBatesLabel ?? first;
  if (!first) return `${name} was canceled. Generate the packet again to make a new version.`;
  const range = last && last !== first ? `${first}\u2013${last}` : first;
  return givenBack
    ? `${name} was canceled and its Bates numbers ${range} were released, so the next export uses them again. Generate the packet again.`
    : `${name} was voided. Its Bates numbers ${range} stay unused because a later export already continues after them. Generate the packet again to make a new version.`;
}

// ---- Restored numbering ---------------------------------------------------------------------------------

/** Ends the review of a restored copy's numbering: a reviewed start, or a series of its own. */
export async function reviewRestoredBates(
  store: ProjectStore,
  projectId: string,
  choice: RestoreReviewChoice,
  value: Partial<BatesSettings> | null | undefined,
): Promise<VisitSnapshot> {
  return updateVisit(store, projectId, (project) => {
    const ledger = isRecord(project.batesLedger) ? project.batesLedger : emptyBatesLedger();
    const packet = isRecord(project.packet) ? packetOf(project) : null;
    const settings = { ...resolveBatesSettings(packet ?? {}), ...(value ?? {}) };
    const reviewed = applyRestoreReview(ledger, settings, choice);
    project.batesLedger = reviewed.ledger as unknown as ProjectRecord["batesLedger"];
    if (packet) project.packet = { ...project.packet, bates: reviewed.settings };
  });
}

// ---- Running an export ----------------------------------------------------------------------------------

export interface ProductionExportInput {
  projectId: string;
  /** An export to resume or retry. */
  existing?: Pick<ExportRecord, "id"> | null;
  packet?: Packet | null;
  continuation?: BatesContinuation;
  reprint?: string;
  fontBytes?: FontBytes;
  onReserved?: (snapshot: VisitSnapshot, record: ExportRecord) => void;
}

export interface ProductionExportResult {
  snapshot: VisitSnapshot;
  job: ExportRecord;
  /** The PDF for download: a single-PDF export of at most 400 pages. */
  downloadBytes?: Uint8Array;
}

function resultOf(read: { project: ProjectRecord } & Parameters<typeof snapshotOfStoreRead>[0], exportId: string): ProductionExportResult {
  const job = findExport(read.project, exportId);
  return { snapshot: snapshotOfStoreRead(read), job: fromExportRecord(job as ExportRecord) };
}

/** Finalizes from the files an earlier run left in the revision folder, when they are this export's. */
async function resumeFromFolder(store: ProjectStore, project: ProjectRecord, record: ExportRecord): Promise<VisitSnapshot> {
  const folder = record.revisionFolder as string;
  const caseId = project.caseId ?? "";
  const fail = async (message: string): Promise<never> => {
    await failExport(store, project.id, record.id, message).catch(() => undefined);
    throw new KeepReservedRangeError(message);
  };
  let input: FinalizeExportInput;
  try {
    const manifestPath = `${folder}/${PRODUCTION_MANIFEST_FILE}`;
    const manifestBytes = await store.readCaseFile(manifestPath, null);
    const manifest = JSON.parse(new TextDecoder().decode(manifestBytes)) as ExportManifest;
    const listed = recordsOf(manifest?.parts) as unknown as ProductionPart[];
    if (manifest?.exportId !== record.id || listed.length === 0) return await fail(RESUME_MISMATCH);
    const parts: ProductionPart[] = [];
    for (const part of listed) {
      const path = part.filePath || `${folder}/${productionPartFileName(part)}`;
      const bytes = await store.readCaseFile(path, part.pdfSha256 ?? null);
      if ((await inspectPdfPageCount(bytes)) !== part.pageCount) return await fail(RESUME_MISMATCH);
      parts.push({ ...part, filePath: path, pdfBytes: caseFileHandle({ caseId, path, sha256: part.pdfSha256, size: bytes.byteLength }) });
    }
    let companionIndexBytes: HeldBytes | undefined;
    if (manifest.companionIndexSha256) {
      const path = `${folder}/${productionIndexFileName(project.name, record.revision ?? record.version, record.createdAtIso)}`;
      const bytes = await store.readCaseFile(path, manifest.companionIndexSha256);
      companionIndexBytes = caseFileHandle({ caseId, path, sha256: manifest.companionIndexSha256, size: bytes.byteLength });
    }
    const manifestSha256 = (await heldSha256(manifestBytes)) ?? "";
    input = {
      manifest,
      parts,
      companionIndexBytes: companionIndexBytes ?? null,
      manifestBytes: caseFileHandle({ caseId, path: manifestPath, sha256: manifestSha256, size: manifestBytes.byteLength }),
      partsVerified: true,
    };
  } catch (failure) {
    if (failure instanceof KeepReservedRangeError) throw failure;
    return fail(errorText(failure, RESUME_MISMATCH) || RESUME_MISMATCH);
  }
  try {
    return await finalizeExport(store, project.id, record.id, input);
  } catch (failure) {
    return fail(errorText(failure, RESUME_MISMATCH) || RESUME_MISMATCH);
  }
}

export async function executeProductionExport(store: ProjectStore, input: ProductionExportInput): Promise<ProductionExportResult> {
  const first = await store.read(input.projectId, VISIT_LOAD_FAILED);
  let project = first.project;
  let record: ExportRecord;
  let retrying = false;
  if (input.existing) {
    const stored = findExport(project, input.existing.id);
    if (!stored) throw new Error(NOT_FOUND);
    if (stored.status === "finalized") return resultOf(first, stored.id);
    // A voided export is closed for good: retrying it would print its numbers again.
    if (stored.status !== "reserved" && stored.status !== "failed") throw new Error(CLOSED);
    record = stored;
    retrying = true;
  } else {
    const packet = packetOf({ packet: (input.packet ?? project.packet) as ProjectPacket });
    const presented = presentedInputs(project);
    let warnings: string[] = [];
    try {
      warnings = batesPreviewWarnings(packet, expandPacketPages(packet, presented.stamps, presented.sources, packetOptions(store, project)));
    } catch {
      // The reservation reports what is wrong with the packet.
    }
    const reserved = await reserveExport(store, {
      projectId: input.projectId,
      packet,
      continuation: input.continuation ?? "continue",
      ...(input.reprint !== undefined ? { reprint: input.reprint } : {}),
      warnings,
    });
    input.onReserved?.(reserved.snapshot, reserved.record);
    record = findExport(reserved.project, reserved.record.id) as ExportRecord;
    project = reserved.project;
  }

  const desktop = store.desktop === true;
  const production = Boolean(record.revisionFolder);
  try {
    if (retrying && desktop && production && (await store.hasExistingExportFiles(record.revisionFolder as string))) {
      const snapshot = await resumeFromFolder(store, project, record);
      return { snapshot, job: fromExportRecord(findExport({ exports: snapshot.exports }, record.id) as ExportRecord) };
    }
    return await buildAndFinalize(store, project, record, input.fontBytes, desktop, production);
  } catch (failure) {
    if (desktop) {
      const again = await store.read(input.projectId).catch(() => null);
      const after = again ? findExport(again.project, record.id) : undefined;
      if (again && after?.status === "finalized") return resultOf(again, record.id);
      store.discardStagedExport(record.id);
    }
    throw failure;
  } finally {
    if (desktop && production) store.emptyCaseFileCache?.();
  }
}

async function buildAndFinalize(
  store: ProjectStore,
  project: ProjectRecord,
  record: ExportRecord,
  fontBytes: FontBytes | undefined,
  desktop: boolean,
  production: boolean,
): Promise<ProductionExportResult> {
  const packet = record.packet ?? packetOf(project);
  const presented = presentedInputs(project);
  const folder = record.revisionFolder ?? "";
  const revision = record.revision ?? record.version;
  const pages = record.pages ?? [];
  const singleForDownload = packetSplitMode(packet) === "one-pdf" && pages.length <= MAX_PACKET_OUTPUT_PAGES;
  // Labelled files of a packet wait in Staging too: a refused save must leave none in Exports.
  const stagePacket = desktop && !production && packetAppliesBates(packet);
  let downloadBytes: Uint8Array | undefined;

  const artifacts = await buildProductionExportArtifacts({
    packet,
    stamps: presented.stamps,
    sources: presented.sources,
    fontBytes,
    labeledPages: pages,
    folders: project.documentFolders ?? null,
    projectName: project.name,
    revision,
    dateIso: record.createdAtIso,
    batesStart: record.rangeStart,
    readHeldBytes: (held) => store.readHeldBytes(held as HeldBytes),
    onPartBuilt: async (part, bytes) => {
      if (part.partNumber === 1 && singleForDownload) downloadBytes = bytes;
      if (desktop && production) return store.stageExportFile(record.id, productionPartFileName(part), `${folder}/${productionPartFileName(part)}`, bytes);
      return bytes;
    },
  });

  const warnings = [...(record.warnings ?? []), ...artifacts.warnings.filter((warning) => !(record.warnings ?? []).includes(warning))];
  let pdfBytes = artifacts.pdfBytes as HeldBytes;
  let companionIndexBytes: HeldBytes | undefined = artifacts.companionIndexBytes;
  const indexSha256 = companionIndexBytes ? await heldSha256(companionIndexBytes) : null;
  if (desktop && production && artifacts.companionIndexBytes) {
    const name = productionIndexFileName(project.name, revision, record.createdAtIso);
    companionIndexBytes = await store.stageExportFile(record.id, name, `${folder}/${name}`, artifacts.companionIndexBytes);
  }
  if (stagePacket) {
    const path = packetExportPath(project.name, record.version, record.createdAtIso);
    const bytes = pdfBytes as Uint8Array;
    pdfBytes = await store.stageExportFile(record.id, path.slice(path.lastIndexOf("/") + 1), path, bytes);
    if (artifacts.companionIndexBytes) {
      const indexPath = packetIndexExportPath(project.name, record.version, record.createdAtIso);
      companionIndexBytes = await store.stageExportFile(record.id, indexPath.slice(indexPath.lastIndexOf("/") + 1), indexPath, artifacts.companionIndexBytes);
    }
  }
  const parts = artifacts.parts;
  const built = await buildExportManifest({
    exportId: record.id,
    version: record.version,
    createdAtIso: record.createdAtIso,
    packet,
    pages: artifacts.pages,
    stamps: presented.stamps,
    sources: presented.sources,
    batesSettings: record.batesSettings,
    batesStart: record.rangeStart,
    batesEnd: record.rangeEnd,
    pdfSha256: parts[0]?.pdfSha256 ?? null,
    companionIndexSha256: indexSha256,
    warnings,
    revisionFolder: production ? folder : null,
    parts: production ? parts : null,
    reprintOfRevision: record.reprintOfRevision ?? null,
    inputDigests: await storedInputDigests(packet, project),
  });
  const manifest = finalExportManifest(built, {
    packet,
    warnings,
    revisionFolder: production ? folder : null,
    parts: production ? parts : null,
    reprintOfRevision: record.reprintOfRevision ?? null,
  });
  let manifestBytes: HeldBytes | null = null;
  if (production) {
    const json = manifestJsonBytes(manifest);
    manifestBytes = desktop ? await store.stageExportFile(record.id, PRODUCTION_MANIFEST_FILE, `${folder}/${PRODUCTION_MANIFEST_FILE}`, json) : json;
  }
  const snapshot = await finalizeExport(store, project.id, record.id, {
    manifest,
    pdfBytes: production ? null : pdfBytes,
    companionIndexBytes: companionIndexBytes ?? null,
    manifestBytes,
    parts: production ? parts : null,
    partsVerified: parts.every((part) => part.verified === true),
    pdfPageCount: parts[0]?.pageCount,
  });
  const job = findExport({ exports: snapshot.exports }, record.id) as ExportRecord;
  return { snapshot, job, ...(downloadBytes ? { downloadBytes } : {}) };
}
