/**
 * The one door every file of a case comes in by. A file is classified from its name and type,
 * refused when the application does not open it, and given a printable copy (the PDF itself after
 * its safety check, a printout of a text, Markdown, Word or e-mail file, or a re-encoded picture)
 * with the text it could read. Around that, a project source keeps the original with its SHA-256,
 * so a file that fails is still kept and can be retried.
 *
 * The size limit is checked before a byte is read, and sniffing a file for e-mail headers reads
 * only its first 16 KiB: a large file of no known kind is refused without being read whole.
 * Everything that needs the shell (HEIC conversion, linked paths, reading saved bytes) comes in
 * through `IntakeServices`.
 */

import { errorText } from "./guards";
import { FILE_TOO_LARGE_MESSAGE, MAX_FILE_BYTES } from "./limits";
import { readPdfForIntake } from "./pdf-intake";
import { prepareDocumentFromBytes, type DocumentKind } from "./document-pdf";
import { prepareImage, type ImageCodec } from "./image-intake";

export type FileKind =
  | "pdf"
  | "image"
  | "email"
  | "docx"
  | "markdown"
  | "text"
  | "legacy-word"
  | "outlook-msg"
  | "unsupported";
export type SourceOrigin = "pdf" | "image" | "markdown" | "text" | "docx" | "email";
const ORIGINS: readonly string[] = ["pdf", "image", "markdown", "text", "docx", "email"];

/** A file as intake reads it: a browser File, or anything shaped like one. */
export interface IntakeFile {
  readonly name: string;
  readonly type: string;
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
  slice(start?: number, end?: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

/** Bytes as a project holds them: the bytes, or a handle of a saved case file. */
export type HeldSourceBytes = Uint8Array | object;

export interface PreparedSource {
  kind: "pdf" | "image";
  fileName: string;
  origin: SourceOrigin;
  extractedText?: string;
  emailImportIncomplete?: boolean;
  pdf?: { bytes: Uint8Array; pageCount: number; firstPagePreviewUrl: string | null };
  image?: { bytes: Uint8Array; format: "jpg" | "png"; width: number; height: number; previewUrl: string | null };
}

export interface StoredSource {
  kind: "pdf" | "image";
  fileName: string;
  origin: SourceOrigin;
  emailImportIncomplete?: boolean;
  pdf?: { bytes: HeldSourceBytes; pageCount: number };
  image?: { bytes: HeldSourceBytes; format: "jpg" | "png"; width: number; height: number };
}

export type SourceStatus = "ready" | "needs-review" | "failed";

export interface SourceOriginal {
  bytes: HeldSourceBytes;
  mimeType: string;
  byteSize: number;
  sha256: string;
}

export interface ProjectSource {
  id: string;
  fileName: string;
  origin?: SourceOrigin;
  importedAtIso: string;
  status: SourceStatus;
  error?: string;
  reviewNotes?: string[];
  original: SourceOriginal | null;
  printable?: StoredSource;
  pageCount: number;
  emailImportIncomplete?: boolean;
  extractedText?: string;
  duplicateOf?: string;
  link?: { path: string; sha256: string; byteSize: number };
}

/** What intake needs from outside the engine; each part is optional where a default serves. */
export interface IntakeServices {
  /** HEIC to JPEG: the shell's tvn_convert_heic on the desktop. */
  convertHeic?: (bytes: Uint8Array) => Promise<Uint8Array>;
  /** Whether the page runs inside the desktop application (chooses the HEIC sentence). */
  onDesktop?: boolean;
  /** Decoding and re-encoding pictures; the web view's by default. */
  imageCodec?: ImageCodec;
  /** The bytes behind a held field (a saved case file's handle); plain bytes need none. */
  readHeldBytes?: (held: HeldSourceBytes) => Promise<Uint8Array>;
  /** With linked intake on: the absolute path the shell gave for this file, else null. */
  linkedPathOf?: (file: IntakeFile) => string | null;
}

export const ORIGINAL_NOT_RETAINED = "Original file not retained. This visit was saved before originals were kept.";
export const FILE_NOT_READ_MESSAGE = "That file could not be read.";
export const IMPORT_FAILED_MESSAGE = "Could not import this file.";
export const NOTHING_TO_STORE_MESSAGE = "That file has nothing to store for this visit.";
export const STORED_NOT_REOPENED_MESSAGE = "That stored file could not be reopened.";
export const SOURCE_NOT_OPENED_MESSAGE = "That file could not be opened.";
export const EMAIL_INCOMPLETE_NOTE = "Email import may be incomplete. Review before you treat this as the full message.";
export const duplicateNote = (fileName: string): string =>
  `Same original file as ${fileName}. This copy is kept. Review before you treat them as two records.`;

const LEGACY_WORD_MESSAGE =
  "Use a .docx Word file, Markdown, or plain text. Older .doc and macro-enabled .docm files are not opened.";
const OUTLOOK_MESSAGE =
  "Outlook .msg files are not opened. For email with pictures, print to PDF and check the pictures. Use .eml for text-heavy saves.";
const UNSUPPORTED_MESSAGE =
  "Use one PNG, JPG, WebP, HEIC, PDF, Markdown, text, Word (.docx), or email (.eml) file. For email with pictures, print to PDF and check the pictures. Use .eml for text-heavy saves.";

const DOCX_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const EMAIL_SNIFF_BYTES = 16_384;
const EMAIL_SNIFF_CHARS = 12_000;

type Named = { name: string; type?: string };

const nameOf = (file: Named) => file.name.toLowerCase();
const typeOf = (file: Named) => (file.type ?? "").toLowerCase();
const endsWithAny = (name: string, endings: string[]) => endings.some((e) => name.endsWith(e));

// ---- Classification ---------------------------------------------------------------------------

export function classifyFile(file: Named): FileKind {
  const name = nameOf(file);
  const type = typeOf(file);
  if (type === "application/pdf" || name.endsWith(".pdf")) return "pdf";
  if (name.endsWith(".msg") || type === "application/vnd.ms-outlook" || type === "application/vnd.msoutlook") {
    return "outlook-msg";
  }
  if (endsWithAny(name, [".eml", ".emlx"]) || ["message/rfc822", "application/eml", "message/x-eml"].includes(type)) {
    return "email";
  }
  if (endsWithAny(name, [".docm", ".doc"]) || type === "application/msword" || type.includes("msword.document.macroenabled")) {
    return "legacy-word";
  }
  if (type === DOCX_TYPE || name.endsWith(".docx")) return "docx";
  if (type === "text/markdown" || type === "text/x-markdown" || endsWithAny(name, [".md", ".markdown"])) return "markdown";
  if (type === "text/plain" || endsWithAny(name, [".txt", ".text"])) return "text";
  const imageTypes = ["image/png", "image/jpeg", "image/jpg", "image/webp", "image/heic", "image/heif"];
  if (imageTypes.includes(type) || endsWithAny(name, [".png", ".jpg", ".jpeg", ".webp", ".heic", ".heif"])) return "image";
  return "unsupported";
}

export function isHeicName(file: Named): boolean {
  const type = typeOf(file);
  return type === "image/heic" || type === "image/heif" || endsWithAny(nameOf(file), [".heic", ".heif"]);
}

export function acceptAttribute(): string {
  return [
    "image/png,image/jpeg,image/webp,image/heic,image/heif,.png,.jpg,.jpeg,.webp,.heic,.heif",
    "application/pdf,.pdf,text/markdown,text/plain,.md,.markdown,.txt",
    `${DOCX_TYPE},.docx,message/rfc822,application/eml,.eml,.emlx`,
  ].join(",");
}

export function unsupportedFileMessage(file: Named): string {
  const kind = classifyFile(file);
  if (kind === "legacy-word") return LEGACY_WORD_MESSAGE;
  if (kind === "outlook-msg") return OUTLOOK_MESSAGE;
  return UNSUPPORTED_MESSAGE;
}

export function describeIncomingOrigin(origin: string | undefined): string {
  const labels: Record<string, string> = {
    image: "Photo",
    pdf: "PDF",
    markdown: "Markdown",
    text: "Text",
    docx: "Word",
    email: "Email",
  };
  return (origin && labels[origin]) || "File";
}

// ---- E-mail sniffing --------------------------------------------------------------------------

const ENVELOPE_HEADER = /^(from|return-path|received|mime-version):[ \t]/im;
const MESSAGE_HEADER = /^(subject|to|date|content-type):[ \t]/im;

export function looksLikeEmailText(text: string): boolean {
  let rest = text;
  // A mailbox separator line first.
  if (rest.startsWith("From ")) {
    const end = rest.indexOf("\n");
    rest = end < 0 ? "" : rest.slice(end + 1);
  }
  // A saved Mail message begins with the byte count of the message on a line of its own.
  const firstEnd = rest.indexOf("\n");
  const first = (firstEnd < 0 ? rest : rest.slice(0, firstEnd)).replace(/\r$/, "");
  if (/^\d+$/.test(first) && Number(first) > 0) {
    rest = rest.slice(firstEnd < 0 ? rest.length : firstEnd + 1, (firstEnd < 0 ? rest.length : firstEnd + 1) + Number(first));
  }
  rest = rest.slice(0, EMAIL_SNIFF_CHARS);
  return ENVELOPE_HEADER.test(rest) && MESSAGE_HEADER.test(rest);
}

export function looksLikeEmailBytes(bytes: Uint8Array): boolean {
  const head = bytes.subarray(0, EMAIL_SNIFF_BYTES);
  let text = "";
  for (let i = 0; i < head.length; i += 8192) text += String.fromCharCode(...head.subarray(i, i + 8192));
  return looksLikeEmailText(text);
}

async function fileLooksLikeEmail(file: IntakeFile): Promise<boolean> {
  return looksLikeEmailBytes(new Uint8Array(await file.slice(0, EMAIL_SNIFF_BYTES).arrayBuffer()));
}

// ---- Preparing one file -----------------------------------------------------------------------

function isJpegByName(file: Named): boolean {
  return typeOf(file) === "image/jpeg" || endsWithAny(nameOf(file), [".jpg", ".jpeg"]);
}

/** The printable copy and text of one file, or a failure whose message is the sentence to show. */
export async function prepareSource(file: IntakeFile, services: IntakeServices = {}): Promise<PreparedSource> {
  if (file.size > MAX_FILE_BYTES) throw new Error(FILE_TOO_LARGE_MESSAGE);
  let kind = classifyFile(file);
  if (kind === "legacy-word" || kind === "outlook-msg") throw new Error(unsupportedFileMessage(file));
  if (kind === "pdf") {
    const read = await readPdfForIntake(file);
    return {
      kind: "pdf",
      fileName: file.name,
      origin: "pdf",
      pdf: { bytes: read.bytes, pageCount: read.pageCount, firstPagePreviewUrl: read.preview || null },
    };
  }
  if (kind === "image") {
    const image = await prepareImage(new Uint8Array(await file.arrayBuffer()), file.type, {
      heic: isHeicName(file),
      jpegByName: isJpegByName(file),
      convertHeic: services.convertHeic,
      onDesktop: services.onDesktop ?? false,
      codec: services.imageCodec,
    });
    return { kind: "image", fileName: file.name, origin: "image", image };
  }
  if ((kind === "unsupported" || kind === "text") && (await fileLooksLikeEmail(file))) kind = "email";
  if (kind === "unsupported") throw new Error(unsupportedFileMessage(file));
  const bytes = new Uint8Array(await file.arrayBuffer());
  return prepareDocumentFromBytes({ name: file.name }, kind as DocumentKind, bytes);
}

function isBlobUrl(url: string | null | undefined): url is string {
  return typeof url === "string" && url.startsWith("blob:");
}

/** Releases the preview addresses a prepared source holds. */
export function revokeSource(prepared: PreparedSource): void {
  if (isBlobUrl(prepared.image?.previewUrl)) URL.revokeObjectURL(prepared.image.previewUrl);
  if (isBlobUrl(prepared.pdf?.firstPagePreviewUrl)) URL.revokeObjectURL(prepared.pdf.firstPagePreviewUrl);
}

// ---- Conversions ------------------------------------------------------------------------------

export function toStoredSource(prepared: PreparedSource): StoredSource {
  const base = { kind: prepared.kind, fileName: prepared.fileName, origin: prepared.origin };
  if (prepared.image) {
    const { bytes, format, width, height } = prepared.image;
    return { ...base, image: { bytes, format, width, height } };
  }
  if (prepared.pdf) {
    const stored: StoredSource = { ...base, pdf: { bytes: prepared.pdf.bytes, pageCount: prepared.pdf.pageCount } };
    if (prepared.emailImportIncomplete !== undefined) stored.emailImportIncomplete = prepared.emailImportIncomplete;
    return stored;
  }
  throw new Error(NOTHING_TO_STORE_MESSAGE);
}

async function heldBytes(held: HeldSourceBytes, services: IntakeServices): Promise<Uint8Array> {
  if (held instanceof Uint8Array) return held;
  if (!services.readHeldBytes) throw new Error(FILE_NOT_READ_MESSAGE);
  return services.readHeldBytes(held);
}

/** A stored copy made whole again: its bytes read back, a picture given a new preview address. */
export async function hydrateStoredSource(stored: StoredSource, services: IntakeServices = {}): Promise<PreparedSource> {
  const base = { kind: stored.kind, fileName: stored.fileName, origin: stored.origin };
  if (stored.image) {
    const bytes = await heldBytes(stored.image.bytes, services);
    const type = stored.image.format === "png" ? "image/png" : "image/jpeg";
    const previewUrl = typeof URL.createObjectURL === "function" ? URL.createObjectURL(new Blob([bytes as BlobPart], { type })) : null;
    const { format, width, height } = stored.image;
    return { ...base, image: { bytes, format, width, height, previewUrl } };
  }
  if (stored.pdf) {
    const bytes = await heldBytes(stored.pdf.bytes, services);
    const prepared: PreparedSource = { ...base, pdf: { bytes, pageCount: stored.pdf.pageCount, firstPagePreviewUrl: null } };
    if (stored.emailImportIncomplete !== undefined) prepared.emailImportIncomplete = stored.emailImportIncomplete;
    return prepared;
  }
  throw new Error(STORED_NOT_REOPENED_MESSAGE);
}

export async function preparedFromProjectSource(source: ProjectSource, services: IntakeServices = {}): Promise<PreparedSource> {
  if (!source.printable) throw new Error(SOURCE_NOT_OPENED_MESSAGE);
  const prepared = await hydrateStoredSource(source.printable, services);
  if (source.extractedText !== undefined) prepared.extractedText = source.extractedText;
  const flag = source.emailImportIncomplete ?? prepared.emailImportIncomplete;
  if (flag !== undefined) prepared.emailImportIncomplete = flag;
  return prepared;
}

// ---- Project sources --------------------------------------------------------------------------

function randomHex(count: number): string {
  let out = "";
  for (let i = 0; i < count; i += 1) out += Math.floor(Math.random() * 16).toString(16);
  return out;
}

function newSourceId(): string {
  const source = globalThis.crypto as Crypto | undefined;
  const uuid = typeof source?.randomUUID === "function" ? source.randomUUID() : `${Date.now()}-${randomHex(12)}`;
  return `src-${uuid}`;
}

/** The lower-case hex SHA-256 of an original, as intake records it. */
export async function sha256Of(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  let hex = "";
  for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
  return hex;
}

/** A file over bytes already read, so preparing it reads nothing twice from disk. */
function fileOverBytes(name: string, type: string, bytes: Uint8Array): IntakeFile {
  const over = (view: Uint8Array) => ({ arrayBuffer: async () => view.slice().buffer as ArrayBuffer });
  return {
    name,
    type,
    size: bytes.byteLength,
    arrayBuffer: over(bytes).arrayBuffer,
    slice: (start = 0, end = bytes.byteLength) => over(bytes.subarray(start, end)),
  };
}

function originOfKind(kind: FileKind): SourceOrigin | undefined {
  return ORIGINS.includes(kind) ? (kind as SourceOrigin) : undefined;
}

/** Steps shared by intake and retry: the duplicate, the printable copy, status and notes. */
async function prepareInto(
  base: ProjectSource,
  file: IntakeFile,
  existing: readonly ProjectSource[],
  services: IntakeServices,
): Promise<ProjectSource> {
  const sha256 = base.original?.sha256;
  const duplicate = existing.find((s) => s.status !== "failed" && s.original != null && s.original.sha256 === sha256);
  // What a source keeps whatever the outcome; the rest is made again from this preparation.
  const kept: ProjectSource = {
    id: base.id,
    fileName: base.fileName,
    importedAtIso: base.importedAtIso,
    status: "failed",
    original: base.original,
    pageCount: 0,
  };
  if (base.origin) kept.origin = base.origin;
  if (base.link) kept.link = base.link;
  let prepared: PreparedSource;
  let printable: StoredSource;
  try {
    prepared = await prepareSource(file, services);
    printable = toStoredSource(prepared);
  } catch (error) {
    return { ...kept, error: errorText(error, IMPORT_FAILED_MESSAGE) };
  }
  const notes: string[] = [];
  if (prepared.emailImportIncomplete) notes.push(EMAIL_INCOMPLETE_NOTE);
  if (duplicate) notes.push(duplicateNote(duplicate.fileName));
  const source: ProjectSource = {
    ...kept,
    origin: prepared.origin,
    status: notes.length ? "needs-review" : "ready",
    printable,
    pageCount: prepared.pdf?.pageCount ?? 1,
  };
  if (notes.length) source.reviewNotes = notes;
  if (prepared.extractedText !== undefined) source.extractedText = prepared.extractedText;
  if (prepared.emailImportIncomplete !== undefined) source.emailImportIncomplete = prepared.emailImportIncomplete;
  if (duplicate) source.duplicateOf = duplicate.id;
  revokeSource(prepared);
  return source;
}

/** One file as a project source. Never fails: a file that cannot come in is a failed source. */
export async function buildProjectSource(
  file: IntakeFile,
  existing: readonly ProjectSource[],
  services: IntakeServices = {},
): Promise<ProjectSource> {
  const base: ProjectSource = {
    id: newSourceId(),
    fileName: file.name,
    importedAtIso: new Date().toISOString(),
    status: "failed",
    original: null,
    pageCount: 0,
  };
  if (file.size > MAX_FILE_BYTES) return { ...base, error: FILE_TOO_LARGE_MESSAGE };
  const kindOrigin = originOfKind(classifyFile(file));
  if (kindOrigin) base.origin = kindOrigin;
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    return { ...base, error: FILE_NOT_READ_MESSAGE };
  }
  // The size said by the file is checked before reading; the bytes read are what count after.
  if (bytes.byteLength > MAX_FILE_BYTES) return { ...base, error: FILE_TOO_LARGE_MESSAGE };
  let sha256: string;
  try {
    sha256 = await sha256Of(bytes);
  } catch {
    return { ...base, error: FILE_NOT_READ_MESSAGE };
  }
  const mimeType = file.type || "application/octet-stream";
  base.original = { bytes, mimeType, byteSize: bytes.byteLength, sha256 };
  const path = services.linkedPathOf?.(file) ?? null;
  if (path) base.link = { path, sha256, byteSize: bytes.byteLength };
  return prepareInto(base, fileOverBytes(file.name, file.type, bytes), existing, services);
}

/** A failed (or any) source prepared again from its kept original, keeping its id and time. */
export async function retryProjectSource(
  source: ProjectSource,
  existing: readonly ProjectSource[],
  services: IntakeServices = {},
): Promise<ProjectSource> {
  if (!source.original) return source;
  let bytes: Uint8Array;
  try {
    bytes = await heldBytes(source.original.bytes, services);
  } catch {
    return { ...source, status: "failed", error: FILE_NOT_READ_MESSAGE, pageCount: 0 };
  }
  const type = source.original.mimeType === "application/octet-stream" ? "" : source.original.mimeType;
  const others = existing.filter((s) => s.id !== source.id);
  return prepareInto(source, fileOverBytes(source.fileName, type, bytes), others, services);
}
