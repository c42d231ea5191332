/**
 * Names of export files and folders: the download names the desk offers, and every place an
 * export takes inside a case folder. A case folder is shared by all projects of the case, so a
 * production or hearing-set folder belongs to one project: a second project whose name makes the
 * same folder (in any letter case, as the file systems compare it) gets " 2", " 3" and so on, and
 * a project keeps the folder it was given once it has one.
 */

export const EXPORTS_FOLDER = "Exports";
export const PACKETS_FOLDER = "Exports/Packets";
export const PRODUCTIONS_FOLDER = "Exports/Productions";
export const HEARING_SETS_FOLDER = "Exports/Hearing sets";
export const EXPORT_STAGING_FOLDER = "Case data (managed by Tessivane)/Staging";

const MAX_SAFE_NAME = 110;
const MAX_EXTENSION = 10;
const MAX_SLUG = 40;
const UNSAFE_CHARACTERS = /[/\\:*?"<>|]/g;
const CONTROL_CHARACTERS = /[\u0000-\u001f]/g;

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The extension kept when a long name is cut: from the last dot, not first, at most 10 characters. */
export function fileNameExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || name.length - dot > MAX_EXTENSION) return "";
  return name.slice(dot);
}

function cutOnBoundaries(value: string, limit: number): string {
  if (value.length <= limit) return value;
  if (typeof Intl !== "undefined" && typeof Intl.Segmenter === "function") {
    let out = "";
    for (const { segment } of new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(value)) {
      if (out.length + segment.length > limit) break;
      out += segment;
    }
    return out;
  }
  let end = limit;
  const code = value.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return value.slice(0, end);
}

/** One path component that every file system the case may sit on accepts; `fallback` when none is left. */
export function safeCaseFileName(name: string, fallback: string): string {
  const cleaned = text(name)
    .replace(UNSAFE_CHARACTERS, "-")
    .replace(CONTROL_CHARACTERS, " ")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^[. ]+|[. ]+$/g, "");
  if (!cleaned) return fallback;
  if (cleaned.length <= MAX_SAFE_NAME) return cleaned;
  const extension = fileNameExtension(cleaned);
  const stem = cutOnBoundaries(cleaned.slice(0, cleaned.length - extension.length), MAX_SAFE_NAME - extension.length);
  return `${stem.trimEnd()}${extension}`;
}

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

/** The local year-month-day of a time (a Date or stored text); today when it cannot be read. */
export function localDateOf(when?: unknown): string {
  const parsed = when instanceof Date ? when : typeof when === "string" && when ? new Date(when) : new Date();
  const date = Number.isNaN(parsed.getTime()) ? new Date() : parsed;
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

// ---- Download names -------------------------------------------------------------------------------

/** The project name in lower case, runs of anything but a–z and 0–9 made one hyphen, at most 40. */
export function exportSlug(projectName: string): string {
  const slug = text(projectName)
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, MAX_SLUG);
  return slug || "project";
}

export function packetFileName(projectName: string, date?: Date | string): string {
  return `oskavel-packet-${exportSlug(projectName)}-${localDateOf(date)}.pdf`;
}

export function finalizedPacketFileName(projectName: string, version: number, date?: Date | string): string {
  return `oskavel-final-${exportSlug(projectName)}-v${version}-${localDateOf(date)}.pdf`;
}

export function companionIndexFileName(projectName: string, version: number, date?: Date | string): string {
  return `oskavel-index-${exportSlug(projectName)}-v${version}-${localDateOf(date)}.pdf`;
}

export function manifestFileName(projectName: string, version: number, date?: Date | string): string {
  return `oskavel-manifest-${exportSlug(projectName)}-v${version}-${localDateOf(date)}.json`;
}

// ---- Places in the case folder ---------------------------------------------------------------------

function packetStem(projectName: string, version: number, createdAtIso: unknown): string {
  return safeCaseFileName(`${projectName} packet v${version} ${localDateOf(createdAtIso)}`, "packet");
}

/** "Exports/Packets/{project} packet v{version} {date}.pdf", for a packet that is not a production. */
export function packetExportPath(projectName: string, version: number, createdAtIso: unknown): string {
  return `${PACKETS_FOLDER}/${packetStem(projectName, version, createdAtIso)}.pdf`;
}

export function packetIndexExportPath(projectName: string, version: number, createdAtIso: unknown): string {
  return `${PACKETS_FOLDER}/${packetStem(projectName, version, createdAtIso)} index.pdf`;
}

/**
 * The folder of one project under `parent`: the project's own name made safe, with " 2", " 3" …
 * while another project already uses that folder (compared without letter case). A folder the
 * project already has is kept.
 */
export function projectExportFolder(
  parent: string,
  projectName: string,
  fallback: string,
  takenByOthers: readonly string[],
  own?: string | null,
): string {
  if (own) return own;
  const taken = new Set(takenByOthers.map((folder) => folder.toLowerCase()));
  const base = `${parent}/${safeCaseFileName(projectName, fallback)}`;
  let folder = base;
  for (let n = 2; taken.has(folder.toLowerCase()); n += 1) folder = `${base} ${n}`;
  return folder;
}

/** The folder that holds a path, without its last part. */
export function parentFolderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash > 0 ? path.slice(0, slash) : "";
}

/**
 * The revision folder of a production: "{production folder}/Revision {n} {date}", the production
 * folder being "Exports/Productions/{project name}" unless another is given.
 */
export function productionRevisionFolder(
  projectName: string,
  revision: number,
  createdAtIso: unknown,
  productionFolder?: string | null,
): string {
  const folder = productionFolder || `${PRODUCTIONS_FOLDER}/${safeCaseFileName(projectName, "Production")}`;
  return `${folder}/Revision ${revision} ${localDateOf(createdAtIso)}`;
}

/** A part without a file name of its own: "Part {n}.pdf". */
export function productionPartFileName(part: { partNumber: number; fileName?: string | null }): string {
  return safeCaseFileName(text(part.fileName), `Part ${part.partNumber}.pdf`);
}

export function productionSingleFileName(projectName: string, revision: number, createdAtIso: unknown): string {
  return safeCaseFileName(`${projectName} Revision ${revision} ${localDateOf(createdAtIso)}.pdf`, "Production");
}

export function productionIndexFileName(projectName: string, revision: number, createdAtIso: unknown): string {
  return safeCaseFileName(`${projectName} Revision ${revision} ${localDateOf(createdAtIso)} index.pdf`, "index.pdf");
}

export const PRODUCTION_MANIFEST_FILE = "manifest.json";

/** Where an export's file waits until the save that records it. */
export function exportStagingPath(exportId: string, fileName: string): string {
  return `${EXPORT_STAGING_FOLDER}/${safeCaseFileName(exportId, "exp")}/${safeCaseFileName(fileName, "part.pdf")}`;
}
