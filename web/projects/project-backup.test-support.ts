/**
 * A project as the page holds it, with real bytes in every kind of byte field: a two-page PDF
 * source with a stamped record of its first page, a picture source, a finalized export with its
 * companion index, a production revision with its page map, a Bates ledger that has advanced,
 * notes, a task, folders and a document order. Backup and migration tests start from it.
 */

import { createHash } from "node:crypto";
import { PDFDocument, StandardFonts } from "pdf-lib";
import sharp from "sharp";
import { prepareEmbeddedPayload } from "@/engine";
import type { ProjectRecord } from "./record";

export const sha256 = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

export async function textPdf(pages: string[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const text of pages) doc.addPage([612, 792]).drawText(text, { x: 72, y: 700, size: 14, font });
  return doc.save();
}

export async function pngPicture(width = 40, height = 30): Promise<Uint8Array> {
  const raw = Buffer.alloc(width * height * 3, 0x80);
  return new Uint8Array(await sharp(raw, { raw: { width, height, channels: 3 } }).png().toBuffer());
}

export const PDF_SOURCE = "src-11111111-1111-4111-8111-111111111111";
export const PICTURE_SOURCE = "src-22222222-2222-4222-8222-222222222222";
export const RECORD_ID = "REC-2026-03-04-007";
export const EXPORT_ID = "exp-33333333-3333-4333-8333-333333333333";

function manifestPage(page: Record<string, unknown>): Record<string, unknown> {
  const { label: _label, ...rest } = page;
  return rest;
}

/** A project of the given id holding one of every byte field a backup carries. */
export async function sampleProject(id = "proj-sample", name = "Smith v. Jones"): Promise<ProjectRecord> {
  const pdf = await textPdf(["Page one of the letter", "Page two of the letter"]);
  const picture = await pngPicture();
  const printablePdf = { kind: "pdf" as const, fileName: "letter.pdf", origin: "pdf", pdf: { bytes: pdf, pageCount: 2 } };
  const keep = { start: 1, end: 1, total: 2 };
  const payload = await prepareEmbeddedPayload(printablePdf, keep);
  const stampPdf = await textPdf(["Cover", "Kept page"]);
  const exportPdf = await textPdf(["Out 1", "Out 2"]);
  const indexPdf = await textPdf(["Index"]);
  const pages = [
    { outputIndex: 1, itemId: "pkt-a", kind: "source-page", label: "letter.pdf p1", sourceId: PDF_SOURCE, sourcePage: 1, batesLabel: "ABC0001" },
    { outputIndex: 2, itemId: "pkt-a", kind: "source-page", label: "letter.pdf p2", sourceId: PDF_SOURCE, sourcePage: 2, batesLabel: "ABC0002" },
  ];
  const packet = {
    includeIndex: true,
    items: [
      { id: "pkt-a", kind: "source-pages", sourceId: PDF_SOURCE, start: 1, end: 2 },
      { id: "pkt-b", kind: "record", recordId: RECORD_ID },
      { id: "pkt-c", kind: "source-pages", sourceId: PICTURE_SOURCE, start: 1, end: 1 },
    ],
    indexPlacement: "companion",
  };
  return {
    id,
    name,
    createdAtIso: "2026-03-04T10:00:00.000Z",
    updatedAtIso: "2026-03-04T11:00:00.000Z",
    sequence: 3,
    type: "general",
    stamps: [
      {
        id: RECORD_ID,
        fields: { happenedOn: "2026-03-01", savedOn: "2026-03-04", who: "Front desk", what: "Letter received" },
        sourceName: "letter.pdf",
        kind: "pdf",
        createdAtIso: "2026-03-04T10:30:00.000Z",
        pdfBytes: stampPdf,
        fingerprint: payload.fingerprint,
        pageKeep: keep,
        sourceId: PDF_SOURCE,
      },
    ],
    sources: [
      {
        id: PDF_SOURCE,
        fileName: "letter.pdf",
        origin: "pdf",
        importedAtIso: "2026-03-04T10:00:00.000Z",
        status: "ready",
        original: { bytes: pdf.slice(), mimeType: "application/pdf", byteSize: pdf.length, sha256: sha256(pdf) },
        printable: printablePdf,
        pageCount: 2,
      },
      {
        id: PICTURE_SOURCE,
        fileName: "photo.png",
        origin: "image",
        importedAtIso: "2026-03-04T10:05:00.000Z",
        status: "ready",
        original: { bytes: picture.slice(), mimeType: "image/png", byteSize: picture.length, sha256: sha256(picture) },
        printable: { kind: "image", fileName: "photo.png", origin: "image", image: { bytes: picture, format: "png", width: 40, height: 30 } },
        pageCount: 1,
      },
    ],
    packet,
    exports: [
      {
        id: EXPORT_ID,
        version: 1,
        revision: 1,
        revisionId: `rev-${id}-1`,
        status: "finalized",
        createdAtIso: "2026-03-04T10:40:00.000Z",
        updatedAtIso: "2026-03-04T10:41:00.000Z",
        finalizedAtIso: "2026-03-04T10:41:00.000Z",
        packet: { includeIndex: true, items: [packet.items[0]], indexPlacement: "companion" },
        pages,
        batesSettings: null,
        seriesKey: "ABC|",
        rangeStart: 1,
        rangeEnd: 2,
        continuation: "continue",
        pdfBytes: exportPdf,
        pdfSha256: sha256(exportPdf),
        companionIndexBytes: indexPdf,
        companionIndexSha256: sha256(indexPdf),
        manifest: {
          disclaimer: "This manifest is this product's export history.",
          exportId: EXPORT_ID,
          version: 1,
          createdAtIso: "2026-03-04T10:40:00.000Z",
          exportMode: "bates",
          batesStart: 1,
          batesEnd: 2,
          pdfSha256: sha256(exportPdf),
          warnings: [],
          pages: pages.map(manifestPage),
        },
        warnings: [],
      },
    ],
    productionRevisions: [
      {
        id: `rev-${id}-1`,
        projectId: id,
        revision: 1,
        exportId: EXPORT_ID,
        createdAtIso: "2026-03-04T10:40:00.000Z",
        finalizedAtIso: "2026-03-04T10:41:00.000Z",
        seriesKey: "ABC|",
        rangeStart: 1,
        rangeEnd: 2,
        parts: [
          {
            partNumber: 1,
            label: "Part 1",
            fileName: "Production.pdf",
            startOutputIndex: 1,
            endOutputIndex: 2,
            pageCount: 2,
            batesStartLabel: "ABC0001",
            batesEndLabel: "ABC0002",
            batesStart: 1,
            batesEnd: 2,
            pdfSha256: sha256(exportPdf),
            byteSize: exportPdf.length,
          },
        ],
        pageMap: pages.map((page) => ({
          outputIndex: page.outputIndex,
          sourceId: PDF_SOURCE,
          sourcePage: page.sourcePage,
          batesLabel: page.batesLabel,
          partNumber: 1,
          partFileName: "Production.pdf",
        })),
      },
    ],
    hearingSetVersions: [],
    batesLedger: { series: [{ prefix: "ABC", suffix: "", nextNumber: 3 }], restoreReviewRequired: false },
    notes: "Call the clerk.",
    tasks: [{ id: "task-44444444-4444-4444-8444-444444444444", title: "Check pages", status: "to-do", area: "record" }],
    prepRevision: 2,
    exhibits: [],
    exhibitRevision: 0,
    documentFolders: { folders: [{ id: "fld-letters", name: "Letters" }], folderOf: { [PDF_SOURCE]: "fld-letters" } },
    documentOrder: [PICTURE_SOURCE, PDF_SOURCE],
  } as unknown as ProjectRecord;
}
