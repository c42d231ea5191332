/**
 * The project JSON as the case database keeps it. In the page a project carries its documents,
 * records and exports as bytes; saved, every block of bytes becomes a reference to a file in the
 * case folder (or, for an original left in place, to its outside path). This file fixes where each
 * kind of byte field is placed, the slot key under which the case store remembers which file holds
 * it, both directions of the conversion, and the guard that keeps bytes out of the JSON text.
 */

import { fileNameExtension, localDateOf, safeCaseFileName } from "@/builders";
import { isPlainRecord, isRecord, recordsOf } from "@/engine";
import { caseFileHandle, isCaseFileHandle, type CaseFileHandle, type HeldBytes } from "@/projects";

export const CASE_DATA_FOLDER = "Case data (managed by Tessivane)";
export const STAGING_FOLDER = `${CASE_DATA_FOLDER}/Staging`;
const PRINTABLE_FOLDER = `${CASE_DATA_FOLDER}/Printable copies`;

const BYTES_IN_JSON = "A file was about to be saved inside the case database. Nothing was saved.";

/** Which case file holds one byte field of a project. */
export interface FileSlot {
  path: string;
  sha256: string;
  size: number;
  /** True: a file given up by a later save goes to the Removed folder; false: it is deleted. */
  keep: boolean;
}

export interface FileReference {
  $file: string;
  sha256: string;
  size: number;
}

export interface LinkedReference {
  $linked: string;
  sha256: string;
  size: number;
}

/** Decides whether a byte field needs a new file, and answers with the reference to save. */
export type WriteSlot = (
  key: string,
  bytes: HeldBytes,
  preferredPath: string,
  keep: boolean,
) => Promise<FileReference> | FileReference;

type Tree = Record<string, unknown>;

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function isFileReference(value: unknown): value is FileReference {
  return isRecord(value) && typeof value.$file === "string";
}

export function isLinkedReference(value: unknown): value is LinkedReference {
  return isRecord(value) && typeof value.$linked === "string";
}

function isBytes(value: unknown): value is Uint8Array | ArrayBuffer {
  return value instanceof Uint8Array || value instanceof ArrayBuffer;
}

// ---- Copies and the guard -----------------------------------------------------------------------

/** Copies plain objects and arrays; byte buffers (and anything not plain) are shared. */
export function deepCopy<T>(value: T): T {
  if (Array.isArray(value)) return value.map((item) => deepCopy(item)) as T;
  if (!isPlainRecord(value)) return value;
  const out: Tree = {};
  for (const [key, item] of Object.entries(value)) out[key] = deepCopy(item);
  return out as T;
}

/** The JSON replacer of every save: bytes or a handle left anywhere fail the save before it is sent. */
export function saveReplacer(_key: string, value: unknown): unknown {
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value) || isCaseFileHandle(value)) {
    throw new Error(BYTES_IN_JSON);
  }
  return value;
}

// ---- Places -------------------------------------------------------------------------------------

export { localDateOf, safeCaseFileName };

function isRevisionExport(record: Tree): boolean {
  return Boolean(record.revisionId) || Boolean(record.revisionFolder);
}

function hasParts(record: Tree): boolean {
  return recordsOf(record.parts).length > 0;
}

function exportRevisionFolder(record: Tree, projectName: string): string {
  if (typeof record.revisionFolder === "string" && record.revisionFolder) return record.revisionFolder;
  const n = record.revision ?? record.version;
  const date = localDateOf(record.finalizedAtIso ?? record.createdAtIso);
  return `Exports/Productions/${safeCaseFileName(projectName, "Production")}/Revision ${n} ${date}`;
}

function packetName(record: Tree, projectName: string): string {
  return safeCaseFileName(`${projectName} packet v${record.version} ${localDateOf(record.createdAtIso)}`, "packet");
}

function versionFolder(version: Tree, projectName: string): string {
  if (typeof version.folderPath === "string" && version.folderPath) return version.folderPath;
  const date = localDateOf(version.finalizedAtIso ?? version.createdAtIso);
  return `Exports/Hearing sets/${safeCaseFileName(projectName, "Hearing set")}/Version ${version.version} ${date}`;
}

function printableEnding(kind: "image" | "pdf", format: unknown): string {
  if (kind === "pdf") return ".pdf";
  return format === "jpg" ? ".jpg" : ".png";
}

function withoutExtension(name: string): string {
  const extension = fileNameExtension(name);
  return extension ? name.slice(0, name.length - extension.length) : name;
}

/** Numbers a name within one save, ignoring letter case: scan.pdf, then SCAN (2).pdf. */
function uniqueWithinSave(taken: Set<string>, folder: string, name: string): string {
  const extension = fileNameExtension(name);
  const stem = name.slice(0, name.length - extension.length);
  let candidate = name;
  for (let n = 2; taken.has(`${folder}/${candidate}`.toLowerCase()); n += 1) candidate = `${stem} (${n})${extension}`;
  taken.add(`${folder}/${candidate}`.toLowerCase());
  return `${folder}/${candidate}`;
}

// ---- The byte fields of a project ---------------------------------------------------------------

interface ByteField {
  holder: Tree;
  field: string;
  key: string;
  preferred: string;
  keep: boolean;
  /** Where the file's path is repeated beside the bytes. */
  pathHolder?: Tree;
  /** A field that is the same file as an earlier one (an exhibit's first part). */
  sameAs?: ByteField;
}

function storedSourceFields(payload: unknown, key: string, place: string, keep: boolean): ByteField[] {
  if (!isRecord(payload)) return [];
  const fields: ByteField[] = [];
  if (isRecord(payload.image) && payload.image.bytes !== undefined && payload.image.bytes !== null) {
    const preferred = `${place}${printableEnding("image", payload.image.format)}`;
    fields.push({ holder: payload.image, field: "bytes", key, preferred, keep });
  }
  if (isRecord(payload.pdf) && payload.pdf.bytes !== undefined && payload.pdf.bytes !== null) {
    fields.push({ holder: payload.pdf, field: "bytes", key, preferred: `${place}.pdf`, keep });
  }
  return fields;
}

function present(holder: Tree, field: string): boolean {
  return holder[field] !== undefined && holder[field] !== null;
}

/** Every byte field of a project in its saved shape, in the order a save meets them. */
function byteFields(project: Tree): ByteField[] {
  const name = text(project.name);
  const fields: ByteField[] = [];
  const originals = new Set<string>();

  for (const source of recordsOf(project.sources)) {
    const id = text(source.id);
    if (isRecord(source.original) && present(source.original, "bytes") && !isLinkedReference(source.original.bytes)) {
      const fileName = safeCaseFileName(text(source.fileName), "original");
      const preferred = uniqueWithinSave(originals, "Originals", fileName);
      fields.push({ holder: source.original, field: "bytes", key: `original:${id}`, preferred, keep: true });
    }
    fields.push(...storedSourceFields(source.printable, `printable:${id}`, `${PRINTABLE_FOLDER}/${id}`, false));
  }

  for (const record of recordsOf(project.stamps)) {
    const id = text(record.id);
    if (present(record, "pdfBytes")) {
      const base = `${id} ${withoutExtension(text(record.sourceName))}`;
      const preferred = `Exports/Stamped records/${safeCaseFileName(base, "record")}.pdf`;
      fields.push({ holder: record, field: "pdfBytes", key: `record:${id}`, preferred, keep: false });
    }
    fields.push(
      ...storedSourceFields(record.sourcePayload, `record-source:${id}`, `${PRINTABLE_FOLDER}/${id}-source`, false),
    );
  }

  for (const record of recordsOf(project.exports)) {
    const id = text(record.id);
    const revisionWithParts = isRevisionExport(record) && hasParts(record);
    const folder = exportRevisionFolder(record, name);
    if (revisionWithParts) {
      for (const part of recordsOf(record.parts)) {
        if (!present(part, "pdfBytes")) continue;
        const n = part.partNumber;
        const preferred =
          typeof part.filePath === "string" && part.filePath
            ? part.filePath
            : `${folder}/${safeCaseFileName(text(part.fileName), `Part ${n}.pdf`)}`;
        fields.push({ holder: part, field: "pdfBytes", key: `export-part:${id}:${n}`, preferred, keep: true, pathHolder: part });
      }
    } else if (present(record, "pdfBytes")) {
      const preferred = `Exports/Packets/${packetName(record, name)}.pdf`;
      fields.push({ holder: record, field: "pdfBytes", key: `export:${id}`, preferred, keep: true });
    }
    if (present(record, "companionIndexBytes")) {
      const n = record.revision ?? record.version;
      const date = localDateOf(record.finalizedAtIso ?? record.createdAtIso);
      const preferred = revisionWithParts
        ? `${folder}/${safeCaseFileName(`${name} Revision ${n} ${date} index.pdf`, "index.pdf")}`
        : `Exports/Packets/${packetName(record, name)} index.pdf`;
      fields.push({ holder: record, field: "companionIndexBytes", key: `export-index:${id}`, preferred, keep: true });
    }
    if (isRevisionExport(record) && present(record, "manifestBytes")) {
      const preferred = `${folder}/manifest.json`;
      fields.push({ holder: record, field: "manifestBytes", key: `export-manifest:${id}`, preferred, keep: true });
    }
  }

  for (const version of recordsOf(project.hearingSetVersions)) {
    const vid = text(version.id);
    const folder = versionFolder(version, name);
    const placed = (file: Tree, fallback: string) =>
      typeof file.filePath === "string" && file.filePath ? file.filePath : `${folder}/${safeCaseFileName(text(file.fileName), fallback)}`;
    const add = (file: Tree, field: string, key: string, fallback: string): ByteField | undefined => {
      if (!present(file, field)) return undefined;
      const entry: ByteField = { holder: file, field, key, preferred: placed(file, fallback), keep: true, pathHolder: file };
      fields.push(entry);
      return entry;
    };
    if (isRecord(version.exhibitListDocx)) add(version.exhibitListDocx, "bytes", `hearing-docx:${vid}`, "Exhibit list.docx");
    if (isRecord(version.exhibitListPdf)) add(version.exhibitListPdf, "bytes", `hearing-list-pdf:${vid}`, "Exhibit list.pdf");
    for (const part of recordsOf(version.binderParts)) {
      const n = part.partNumber;
      add(part, "pdfBytes", `hearing-binder:${vid}:${n}`, `Binder Part ${n}.pdf`);
    }
    for (const exhibit of recordsOf(version.exhibits)) {
      const eid = text(exhibit.id);
      const designation = text(exhibit.designation);
      const own = add(exhibit, "pdfBytes", `hearing-exhibit:${vid}:${eid}`, `Exhibit ${designation}.pdf`);
      for (const part of recordsOf(exhibit.parts)) {
        const n = part.partNumber;
        if (n === 1 && own) {
          if (present(part, "pdfBytes")) fields.push({ ...own, holder: part, pathHolder: part, sameAs: own });
          continue;
        }
        add(part, "pdfBytes", `hearing-exhibit-part:${vid}:${eid}:${n}`, `Exhibit ${designation} Part ${n}.pdf`);
      }
    }
    if (present(version, "manifestBytes")) {
      fields.push({
        holder: version,
        field: "manifestBytes",
        key: `hearing-manifest:${vid}`,
        preferred: `${folder}/manifest.json`,
        keep: true,
      });
    }
  }
  return fields;
}

// ---- Saving -------------------------------------------------------------------------------------

function pageLabel(page: unknown): string | null {
  return isRecord(page) && typeof page.batesLabel === "string" ? page.batesLabel : null;
}

function firstDefined<T>(...values: (T | null | undefined)[]): T | null {
  for (const value of values) if (value !== undefined && value !== null) return value;
  return null;
}

function emptiedManifest(manifest: unknown): unknown {
  if (!isRecord(manifest)) return manifest;
  const { inputDigests: _dropped, ...rest } = manifest;
  return { ...rest, pages: [] };
}

/** Keeps a finalized record's page count and first and last labels in place of its pages. */
function compactFinalizedExport(record: Tree): void {
  const pages = Array.isArray(record.pages) ? record.pages : [];
  const parts = recordsOf(record.parts);
  if (pages.length > 0 || record.pageCount === undefined) {
    record.pageCount = firstDefined(record.pageCount as number | undefined, pages.length);
  }
  record.firstBatesLabel = firstDefined(
    record.firstBatesLabel as string | undefined,
    pageLabel(pages[0]),
    parts[0]?.batesStartLabel as string | undefined,
  );
  record.lastBatesLabel = firstDefined(
    record.lastBatesLabel as string | undefined,
    pageLabel(pages[pages.length - 1]),
    parts[parts.length - 1]?.batesEndLabel as string | undefined,
  );
  record.pages = [];
  if (record.manifest !== undefined) record.manifest = emptiedManifest(record.manifest);
}

function fillRevisionCounts(revision: Tree): void {
  const map = recordsOf(revision.pageMap);
  const parts = recordsOf(revision.parts);
  if (map.length > 0) {
    revision.pageCount = map.length;
    revision.batesStartLabel = pageLabel(map[0]);
    revision.batesEndLabel = pageLabel(map[map.length - 1]);
    return;
  }
  revision.pageCount = firstDefined(
    revision.pageCount as number | undefined,
    parts.length > 0 ? parts.reduce((sum, part) => sum + (typeof part.pageCount === "number" ? part.pageCount : 0), 0) : null,
  );
  revision.batesStartLabel = firstDefined(revision.batesStartLabel as string | undefined, parts[0]?.batesStartLabel as string);
  revision.batesEndLabel = firstDefined(
    revision.batesEndLabel as string | undefined,
    parts[parts.length - 1]?.batesEndLabel as string,
  );
}

function savedSource(source: Tree): void {
  const link = source.link;
  if (isRecord(link)) {
    const reference: LinkedReference = {
      $linked: text(link.path),
      sha256: text(link.sha256),
      size: typeof link.byteSize === "number" ? link.byteSize : 0,
    };
    source.original = isRecord(source.original)
      ? { ...source.original, bytes: reference }
      : {
          bytes: reference,
          mimeType: "application/octet-stream",
          byteSize: reference.size,
          sha256: reference.sha256,
          unavailable: true,
        };
    source.link = { path: link.path, sha256: link.sha256, byteSize: link.byteSize };
  }
}

function savedExport(record: Tree, name: string): void {
  delete record.pageMap;
  if (hasParts(record)) {
    if (isRevisionExport(record)) {
      record.revisionFolder = exportRevisionFolder(record, name);
      // The export's own PDF is its first part; the part is what is saved.
      delete record.pdfBytes;
      if (record.status === "finalized") compactFinalizedExport(record);
    } else {
      delete record.parts;
    }
  }
}

/**
 * The savable copy of a project. Each byte field goes through `writeSlot`, in the order of the
 * field table, and is replaced by the reference it answers; nothing of `project` is changed.
 */
export async function toSavedProject(
  project: object,
  writeSlot: WriteSlot,
  persistedRevisions: ReadonlySet<string> = new Set(),
): Promise<Tree> {
  const copy = deepCopy(project) as Tree;
  const name = text(copy.name);
  for (const source of recordsOf(copy.sources)) savedSource(source);
  for (const record of recordsOf(copy.exports)) savedExport(record, name);
  for (const revision of recordsOf(copy.productionRevisions)) {
    fillRevisionCounts(revision);
    if (persistedRevisions.has(text(revision.id))) revision.pageMap = [];
  }
  for (const version of recordsOf(copy.hearingSetVersions)) version.folderPath = versionFolder(version, name);

  const answered = new Map<ByteField, FileReference>();
  for (const field of byteFields(copy)) {
    const value = field.holder[field.field];
    if (isFileReference(value)) continue;
    let reference: FileReference;
    if (field.sameAs && answered.has(field.sameAs)) {
      reference = answered.get(field.sameAs) as FileReference;
    } else {
      if (!isBytes(value) && !isCaseFileHandle(value)) continue;
      const held = value instanceof ArrayBuffer ? new Uint8Array(value) : value;
      reference = { ...(await writeSlot(field.key, held, field.preferred, field.keep)) };
    }
    answered.set(field, reference);
    field.holder[field.field] = { ...reference };
    if (field.pathHolder) field.pathHolder.filePath = reference.$file;
  }
  return copy;
}

// ---- Loading ------------------------------------------------------------------------------------

function loadedSource(caseId: string, source: Tree): void {
  const original = source.original;
  if (isRecord(original) && isLinkedReference(original.bytes)) {
    const reference = original.bytes;
    source.link = { path: reference.$linked, sha256: reference.sha256, byteSize: reference.size };
    source.original = {
      bytes: caseFileHandle({ caseId, path: reference.$linked, sha256: reference.sha256, size: reference.size, linked: true }),
      mimeType: original.mimeType,
      byteSize: original.byteSize,
      sha256: original.sha256,
    };
    return;
  }
  delete source.link;
}

/**
 * Turns the references of a parsed project into case file handles, in place, and fills `slots`
 * with the file behind each byte field. Returns the project.
 */
export function fromSavedProject<T extends object>(caseId: string, project: T, slots: Map<string, FileSlot>): T {
  const tree = project as unknown as Tree;
  for (const source of recordsOf(tree.sources)) loadedSource(caseId, source);
  for (const field of byteFields(tree)) {
    const value = field.holder[field.field];
    if (!isFileReference(value)) continue;
    const handle: CaseFileHandle = caseFileHandle({ caseId, path: value.$file, sha256: value.sha256, size: value.size });
    field.holder[field.field] = handle;
    if (!field.sameAs) slots.set(field.key, { path: handle.path, sha256: handle.sha256, size: handle.size, keep: field.keep });
  }
  for (const record of recordsOf(tree.exports)) {
    if (present(record, "pdfBytes")) continue;
    const first = recordsOf(record.parts)[0];
    if (first && present(first, "pdfBytes")) record.pdfBytes = first.pdfBytes;
  }
  return project;
}

/**
 * Whether the shell keeps an export's pages in its own table: a finalized export with parts or a
 * manifest file. A finalized packet has neither, and its pages stay in the record.
 */
function isFinishedExport(record: Tree): boolean {
  return record.status === "finalized" && (hasParts(record) || present(record, "manifestBytes"));
}

/** Moves page maps and page lists out of finished records, in place; the shell keeps them. */
export function compactPageMaps<T extends object>(project: T): T {
  const tree = project as unknown as Tree;
  for (const revision of recordsOf(tree.productionRevisions)) {
    if (recordsOf(revision.pageMap).length === 0) continue;
    const map = recordsOf(revision.pageMap);
    if (revision.pageCount === undefined || revision.pageCount === null) revision.pageCount = map.length;
    if (revision.batesStartLabel === undefined) revision.batesStartLabel = pageLabel(map[0]);
    if (revision.batesEndLabel === undefined) revision.batesEndLabel = pageLabel(map[map.length - 1]);
    revision.pageMap = [];
  }
  for (const record of recordsOf(tree.exports)) {
    if (!isFinishedExport(record)) continue;
    if (Array.isArray(record.pages) && record.pages.length > 0) compactFinalizedExport(record);
    delete record.pageMap;
    if (record.manifest !== undefined) record.manifest = emptiedManifest(record.manifest);
  }
  return project;
}

/** Every byte field of a project with its slot key, for swapping bytes for handles after a save. */
export function projectByteFields(project: object): { holder: Tree; field: string; key: string }[] {
  return byteFields(project as Tree).map(({ holder, field, key }) => ({ holder, field, key }));
}
