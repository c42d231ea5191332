/**
 * The visit export: every record of the project as one ZIP or one PDF, downloaded into "Stamped
 * records". Stored sizes are added up before a single byte is read, so a visit past the output
 * limit is refused at once instead of after reading hundreds of megabytes.
 */

import { isCaseFileHandle, readHeldBytes, heldByteLength, type CaseFileHandle, type HeldBytes } from "@/case-store";
import {
  VISIT_NO_STAMPS_MESSAGE,
  VISIT_OUTPUT_LIMIT,
  VISIT_ZIP_TOO_LARGE_MESSAGE,
  buildVisitIndexPdf,
  buildVisitZip,
  errorText,
  formatStampDate,
  type FontBytes,
  type VisitIndexRecord,
} from "@/engine";
import type { DeskStamp, DownloadFolder } from "./deps";

export const VISIT_ZIP_FAILED_MESSAGE = "The visit zip could not be built.";
export const VISIT_PDF_FAILED_MESSAGE = "The visit PDF could not be built.";
export const VISIT_PDF_TOO_LARGE_MESSAGE = "That operation contains too much file data. Use a smaller packet.";

export interface VisitExportDeps {
  /** The project's records, newest first, once the record chain has settled. */
  records(): Promise<readonly DeskStamp[]>;
  readCaseFile(caseId: string, path: string, sha256?: string | null): Promise<Uint8Array>;
  /** The worker operation when the page hands file work to the worker, else null. */
  worker: (<T>(operation: string, args: unknown[]) => Promise<T>) | null;
  loadFonts(): Promise<FontBytes>;
  download(bytes: Uint8Array, fileName: string, folder: DownloadFolder): Promise<unknown>;
  setSourceError(message: string | null): void;
  now(): Date;
}

function storedSize(value: unknown): number {
  if (value instanceof Uint8Array || value instanceof ArrayBuffer || isCaseFileHandle(value)) {
    return heldByteLength(value as HeldBytes | ArrayBuffer);
  }
  return 0;
}

/** The summed stored sizes of the records' stamped PDFs, read from their handles, not their files. */
export function storedVisitBytes(records: readonly DeskStamp[]): number {
  return records.reduce((sum, record) => sum + storedSize(record.pdfBytes), 0);
}

export function createVisitExport(deps: VisitExportDeps) {
  const reader = (handle: CaseFileHandle) => deps.readCaseFile(handle.caseId, handle.path, handle.sha256);
  const read = async (record: DeskStamp): Promise<Uint8Array> => {
    const held = record.pdfBytes;
    if (!(held instanceof Uint8Array || held instanceof ArrayBuffer || isCaseFileHandle(held))) throw new Error(VISIT_ZIP_FAILED_MESSAGE);
    return readHeldBytes(held as HeldBytes | ArrayBuffer, reader);
  };
  const day = () => formatStampDate(deps.now());

  async function exportZip(): Promise<void> {
    try {
      const records = await deps.records();
      if (records.length === 0) throw new Error(VISIT_NO_STAMPS_MESSAGE);
      if (storedVisitBytes(records) > VISIT_OUTPUT_LIMIT) throw new Error(VISIT_ZIP_TOO_LARGE_MESSAGE);
      const entries = [];
      for (const record of records) entries.push({ id: record.id, pdfBytes: await read(record) });
      const bytes = deps.worker ? await deps.worker<Uint8Array>("buildVisitZip", [entries]) : await buildVisitZip(entries);
      await deps.download(bytes, `oskavel-visit-${day()}.zip`, "Stamped records");
    } catch (error) {
      deps.setSourceError(errorText(error, VISIT_ZIP_FAILED_MESSAGE));
    }
  }

  async function exportIndexPdf(): Promise<void> {
    try {
      const records = await deps.records();
      if (records.length === 0) throw new Error(VISIT_NO_STAMPS_MESSAGE);
      if (storedVisitBytes(records) > VISIT_OUTPUT_LIMIT) throw new Error(VISIT_PDF_TOO_LARGE_MESSAGE);
      const fonts = await deps.loadFonts();
      const list: VisitIndexRecord[] = [];
      for (const record of records) {
        const pdfBytes = await read(record).catch(() => undefined);
        // The stored source copies stay behind: the index needs only the stamped PDF.
        list.push({ id: record.id, fields: record.fields, fingerprint: record.fingerprint, pageKeep: record.pageKeep, pdfBytes });
      }
      const bytes = deps.worker
        ? await deps.worker<Uint8Array>("buildVisitIndexPdf", [list, fonts])
        : await buildVisitIndexPdf(list, fonts);
      await deps.download(bytes, `oskavel-visit-${day()}.pdf`, "Stamped records");
    } catch (error) {
      deps.setSourceError(errorText(error, VISIT_PDF_FAILED_MESSAGE));
    }
  }

  return { exportZip, exportIndexPdf };
}
