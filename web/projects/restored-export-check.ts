/**
 * The check of an export record read from a one-file backup: its pages, its own manifest and its
 * file hashes must agree, so a restored export never claims files or numbers it does not hold.
 */

import { isRecord } from "@/engine";
import { refuseBackup } from "./project-backup-format";

export const EXPORT_BUNDLE_MISMATCH_MESSAGE =
  "That export's PDF, index, and manifest do not match. Nothing in this browser was changed.";

type Raw = Record<string, unknown>;

function pagesOf(value: unknown): Raw[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

const labelOf = (page: Raw): unknown => page.batesLabel ?? null;

function bothSet(a: unknown, b: unknown): boolean {
  return a !== undefined && a !== null && b !== undefined && b !== null;
}

/** Parts numbered 1, 2, 3 … that cover the pages in order, each with its labels and hash. */
function assertParts(parts: Raw[], pages: Raw[]): void {
  let next = 1;
  parts.forEach((part, index) => {
    const start = part.startOutputIndex as number;
    const end = part.endOutputIndex as number;
    if (part.partNumber !== index + 1 || start !== next || end < start || part.pageCount !== end - start + 1) {
      refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
    }
    if (typeof part.pdfSha256 !== "string") refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
    const labels = pages.slice(start - 1, end).map(labelOf).filter((label) => label !== null);
    if ((part.batesStartLabel ?? null) !== (labels[0] ?? null) || (part.batesEndLabel ?? null) !== (labels[labels.length - 1] ?? null)) {
      refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
    }
    next = end + 1;
  });
  if (parts.length > 0 && next - 1 !== pages.length) refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
}

export function checkRestoredExportBundle(record: Raw): void {
  const manifest = isRecord(record.manifest) ? record.manifest : {};
  if (manifest.exportId !== record.id || manifest.version !== record.version) refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
  if (typeof record.rangeStart === "number" && manifest.batesStart !== record.rangeStart) refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
  if (typeof record.rangeEnd === "number" && manifest.batesEnd !== record.rangeEnd) refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);

  const pages = pagesOf(record.pages);
  const listed = pagesOf(manifest.pages);
  if (pages.length !== listed.length) refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
  const withSourcePages = manifest.inputDigests !== undefined;
  pages.forEach((page, i) => {
    const other = listed[i] as Raw;
    const same =
      page.outputIndex === other.outputIndex &&
      page.kind === other.kind &&
      labelOf(page) === labelOf(other) &&
      page.recordId === other.recordId &&
      page.sourceId === other.sourceId &&
      page.derivativePage === other.derivativePage &&
      (!withSourcePages || page.sourcePage === other.sourcePage);
    if (!same) refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
  });
  const parts = pagesOf(record.parts);
  if (parts.length > 0) assertParts(parts, pages);

  if (record.status !== "finalized") return;
  for (const name of ["pdfSha256", "companionIndexSha256"]) {
    const own = record[name];
    const stated = manifest[name];
    if (bothSet(own, stated) && String(own).toLowerCase() !== String(stated).toLowerCase()) {
      refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
    }
  }
  const placement = isRecord(record.packet) ? record.packet.indexPlacement : undefined;
  if (placement === "companion" && !(record.companionIndexBytes instanceof Uint8Array)) refuseBackup(EXPORT_BUNDLE_MISMATCH_MESSAGE);
}
