/**
 * A hearing-set version as the project keeps it, its manifest.json, and the names of its folders.
 * The version is stored once, complete; the manifest says which file holds which exhibit and where
 * each production page came from, with the files' SHA-256.
 */

import { HEARING_SETS_FOLDER, localDateOf, projectExportFolder } from "./export-names";
import type { BinderPart } from "./hearing-set-binder";
import type { ExhibitListRow, HearingSetCaseFields } from "./hearing-set-rows";
import type { ExhibitAssignment } from "./exhibits";
import type { ProductionPageMapRow } from "./production-revisions";

export const HEARING_SET_MANIFEST_FORMAT = "calvenmark-hearing-set-manifest";
export const HEARING_SET_DISCLAIMER =
  "This manifest records the files and page ranges in this hearing set export. It is an organizational record for this app and does not mark any exhibit as admitted, accepted, certified, or required by a court.";

export interface HearingSetFile {
  fileName: string;
  filePath: string;
  sha256: string;
  byteSize: number;
  pageCount?: number;
  bytes?: unknown;
}

export interface HearingSetExhibitFile {
  partNumber: number;
  fileName: string;
  filePath: string;
  pdfSha256: string;
  byteSize: number;
  pageCount: number;
  pdfBytes?: unknown;
}

export interface HearingSetExhibit {
  id: string;
  designation: string;
  description: string;
  fileName: string;
  filePath: string;
  pdfSha256: string;
  byteSize: number;
  pageCount: number;
  batesStartLabel: string | null;
  batesEndLabel: string | null;
  productionProjectId?: string;
  productionProjectName?: string;
  productionRevisionId?: string;
  productionRevision?: number;
  sourceId: string;
  pageStart: number;
  pageEnd: number;
  pdfBytes?: unknown;
  parts?: HearingSetExhibitFile[];
}

export interface HearingSetVersion {
  id: string;
  projectId: string;
  version: number;
  supersedesVersion: number | null;
  supersedesVersionId: string | null;
  createdAtIso: string;
  finalizedAtIso: string;
  folderPath: string;
  maxPartBytes: number;
  exhibitCount: number;
  exhibitListDocx: HearingSetFile;
  exhibitListPdf: HearingSetFile;
  binderParts: BinderPart[];
  exhibits: HearingSetExhibit[];
  manifestBytes?: unknown;
  manifestSha256?: string;
  inputDigest: string;
}

/** What the manifest says of each exhibit beyond the version record. */
export interface HearingSetManifestExhibit {
  exhibit: HearingSetExhibit;
  assignment: ExhibitAssignment;
  row: ExhibitListRow;
  /** The exhibit's document, when known. */
  document?: { fileName?: string; originalSha256?: string } | null;
  occurrences: readonly ProductionPageMapRow[];
}

export interface HearingSetManifestInput {
  version: HearingSetVersion;
  projectName: string;
  exhibits: readonly HearingSetManifestExhibit[];
  caseFields: HearingSetCaseFields;
  warnings: readonly string[];
}

const withoutBytes = <T extends { bytes?: unknown; pdfBytes?: unknown }>(file: T): Omit<T, "bytes" | "pdfBytes"> => {
  const { bytes: _b, pdfBytes: _p, ...rest } = file;
  return rest;
};

function sourceOf(entry: HearingSetManifestExhibit): Record<string, unknown> {
  const { assignment, document } = entry;
  if (assignment.productionRevisionId) {
    return {
      kind: "production",
      productionProjectId: assignment.productionProjectId,
      productionProjectName: assignment.productionProjectName || "Production",
      productionRevisionId: assignment.productionRevisionId,
      productionRevision: assignment.productionRevision ?? 1,
      sourceId: assignment.sourceId,
      ...(document?.fileName ? { fileName: document.fileName } : {}),
      pageStart: assignment.pageStart,
      pageEnd: assignment.pageEnd,
      occurrences: entry.occurrences.map((row) => ({
        outputIndex: row.outputIndex,
        sourceId: row.sourceId,
        sourcePage: row.sourcePage,
        batesLabel: row.batesLabel,
        partNumber: row.partNumber,
        partFileName: row.partFileName,
      })),
    };
  }
  return {
    kind: "document",
    sourceId: assignment.sourceId,
    fileName: document?.fileName || "Document",
    pageStart: assignment.pageStart,
    pageEnd: assignment.pageEnd,
    ...(document?.originalSha256 ? { originalSha256: document.originalSha256 } : {}),
  };
}

/** The manifest object, keys in their fixed order. */
export function hearingSetManifest(input: HearingSetManifestInput): Record<string, unknown> {
  const { version } = input;
  const docx = withoutBytes(version.exhibitListDocx);
  const listPdf = withoutBytes(version.exhibitListPdf);
  const binderParts = version.binderParts.map((part) => withoutBytes(part));
  const exhibits = input.exhibits.map((entry) => {
    const { exhibit, assignment, row } = entry;
    return {
      id: exhibit.id,
      designation: exhibit.designation,
      description: row.description,
      party: assignment.party,
      caseName: assignment.caseName,
      caseNumber: assignment.caseNumber,
      fileName: exhibit.fileName,
      filePath: exhibit.filePath,
      pdfSha256: exhibit.pdfSha256,
      byteSize: exhibit.byteSize,
      pageCount: exhibit.pageCount,
      batesRange: row.batesStartLabel || row.batesEndLabel ? row.batesRange : null,
      batesStartLabel: exhibit.batesStartLabel,
      batesEndLabel: exhibit.batesEndLabel,
      ...(exhibit.parts ? { parts: exhibit.parts.map((part) => withoutBytes(part)) } : {}),
      source: sourceOf(entry),
    };
  });
  const files: Record<string, unknown>[] = [
    { kind: "exhibit-list-docx", fileName: docx.fileName, filePath: docx.filePath, sha256: docx.sha256, byteSize: docx.byteSize },
    { kind: "exhibit-list-pdf", fileName: listPdf.fileName, filePath: listPdf.filePath, sha256: listPdf.sha256, byteSize: listPdf.byteSize, pageCount: listPdf.pageCount },
    ...version.binderParts.map((part) => ({
      kind: "binder-pdf",
      fileName: part.fileName,
      filePath: part.filePath,
      sha256: part.pdfSha256,
      byteSize: part.byteSize,
      pageCount: part.pageCount,
      partNumber: part.partNumber,
    })),
    ...version.exhibits.flatMap((exhibit) =>
      (exhibit.parts ?? [{ partNumber: 0, ...exhibit }]).map((file) => ({
        kind: "exhibit-pdf",
        fileName: file.fileName,
        filePath: file.filePath,
        sha256: file.pdfSha256,
        byteSize: file.byteSize,
        pageCount: file.pageCount,
        ...(exhibit.parts ? { partNumber: file.partNumber } : {}),
        exhibitId: exhibit.id,
        designation: exhibit.designation,
      })),
    ),
  ];
  return {
    format: HEARING_SET_MANIFEST_FORMAT,
    disclaimer: HEARING_SET_DISCLAIMER,
    projectId: version.projectId,
    projectName: input.projectName,
    versionId: version.id,
    version: version.version,
    supersedesVersion: version.supersedesVersion,
    supersedesVersionId: version.supersedesVersionId,
    createdAtIso: version.createdAtIso,
    versionFolder: version.folderPath,
    maxPartBytes: version.maxPartBytes,
    exhibitListDocx: docx,
    exhibitListPdf: listPdf,
    binderParts,
    exhibits,
    files,
    ...(input.warnings.length > 0 ? { warnings: [...input.warnings] } : {}),
  };
}

/** manifest.json: two-space indentation and a final line feed. */
export function hearingSetManifestBytes(manifest: Record<string, unknown>): Uint8Array {
  return new TextEncoder().encode(`${JSON.stringify(manifest, null, 2)}\n`);
}

/**
 * The hearing-set folder of a project: its name made safe, " 2", " 3" … while another project's
 * folder has that name in any letter case; the folder of its last version once it has one.
 */
export function hearingSetFolder(projectName: string, takenByOthers: readonly string[], own?: string | null): string {
  return projectExportFolder(HEARING_SETS_FOLDER, projectName, "Hearing set", takenByOthers, own);
}

export function hearingSetVersionFolder(folder: string, version: number, startedAtIso: string): string {
  return `${folder}/Version ${version} ${localDateOf(startedAtIso)}`;
}

/** A limit for messages: MB of 1,048,576 bytes, at most two decimals, no trailing zeros. */
export function hearingLimitText(bytes: number): string {
  return `${Number((bytes / 1_048_576).toFixed(2))} MB`;
}

const SAMPLE_FILE_NAMES = new Set([
  "sample-text-message.png",
  "sample-school-notice.pdf",
  "sample-pickup-note.md",
  "sample-pickup-note.docx",
  "sample-pickup-note.eml",
]);

/** A set is a sample when any of its documents is a built-in sample or says it holds sample data. */
export function isSampleHearingSet(documents: readonly { fileName?: string; extractedText?: string }[]): boolean {
  return documents.some((document) => {
    const name = (document.fileName ?? "").trim();
    const baseName = name.slice(name.lastIndexOf("/") + 1).toLowerCase();
    return (
      SAMPLE_FILE_NAMES.has(baseName) ||
      /\((?:sample|sample data only)\)/i.test(name) ||
      (document.extractedText ?? "").includes("SAMPLE DATA ONLY")
    );
  });
}
