import { unzipSync } from "fflate";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { describe, expect, it } from "vitest";

import { textPages, testFontBytes } from "@/builders/pdf-tools.test-support";
import { caseFileHandle } from "@/case-store";
import { buildVisitZip, emptyStampFields, fitLine } from "@/engine";
import type { DeskStamp } from "./deps";
import { createVisitExport, VISIT_PDF_TOO_LARGE_MESSAGE } from "./visit-export";

async function onePagePdf(text: string): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([612, 792]);
  page.drawText(text, { x: 72, y: 700, size: 18, font: await doc.embedFont(StandardFonts.Helvetica) });
  return doc.save();
}

function record(id: string, pdfBytes: unknown, what = "School pickup note"): DeskStamp {
  return { id, fields: { ...emptyStampFields("2026-03-01"), who: "Ana Ruiz", what }, pdfBytes };
}

function harness(records: DeskStamp[], files: Record<string, Uint8Array> = {}) {
  const downloads: { bytes: Uint8Array; name: string; folder: string }[] = [];
  const reads: string[] = [];
  let error: string | null = null;
  const exporter = createVisitExport({
    records: async () => records,
    readCaseFile: async (_case, path) => {
      reads.push(path);
      const bytes = files[path];
      if (!bytes) throw new Error("missing");
      return bytes;
    },
    worker: null,
    loadFonts: async () => testFontBytes,
    download: async (bytes, name, folder) => void downloads.push({ bytes, name, folder }),
    setSourceError: (message) => void (error = message),
    now: () => new Date(2026, 2, 4, 10, 0),
  });
  return { exporter, downloads, reads, error: () => error };
}

describe("visit export", () => {
  it("says there is nothing to export for a visit without records, for both downloads", async () => {
    const h = harness([]);
    await h.exporter.exportZip();
    expect(h.error()).toBe("This visit has no stamps to export.");
    await h.exporter.exportIndexPdf();
    expect(h.error()).toBe("This visit has no stamps to export.");
    expect(h.downloads).toEqual([]);
  });

  it("zips each record's stamped PDF as a stored entry named by its identifier, in list order", async () => {
    const a = await onePagePdf("first");
    const b = await onePagePdf("second");
    const handle = caseFileHandle({ caseId: "c1", path: "Exports/Stamped records/b.pdf", sha256: "x", size: b.byteLength });
    const h = harness([record("REC-2026-03-01-002", handle), record("REC-2026-03-01-001", a)], { "Exports/Stamped records/b.pdf": b });
    await h.exporter.exportZip();
    expect(h.error()).toBeNull();
    const [zip] = h.downloads;
    expect(zip).toMatchObject({ name: "oskavel-visit-2026-03-04.zip", folder: "Stamped records" });
    const entries = unzipSync(zip!.bytes);
    expect(Object.keys(entries)).toEqual(["REC-2026-03-01-002.pdf", "REC-2026-03-01-001.pdf"]);
    expect(entries["REC-2026-03-01-002.pdf"]).toEqual(b);
    // Stored, not compressed: the method field of the first local header is 0.
    expect(zip!.bytes[8]! | (zip!.bytes[9]! << 8)).toBe(0);
  });

  it("gives the same ZIP bytes for the same records", async () => {
    const entries = [{ id: "REC-1", pdfBytes: new Uint8Array(200_000).fill(7) }];
    expect(await buildVisitZip(entries)).toEqual(await buildVisitZip(entries));
  });

  it("refuses a visit whose stored sizes pass the limit before reading any file", async () => {
    const big = (n: number) => caseFileHandle({ caseId: "c1", path: `r${n}.pdf`, sha256: "x", size: 70 * 1024 * 1024 });
    const h = harness([record("REC-1", big(1)), record("REC-2", big(2))]);
    await h.exporter.exportZip();
    expect(h.error()).toBe("That ZIP is too large to build safely.");
    await h.exporter.exportIndexPdf();
    expect(h.error()).toBe(VISIT_PDF_TOO_LARGE_MESSAGE);
    expect(h.reads).toEqual([]);
  });

  it("writes the index, then every record's pages, and names a record that cannot be read", async () => {
    const long = "A very long description ".repeat(20);
    const pdf = await onePagePdf("Stamped page body");
    const h = harness([record("REC-2026-03-01-001", pdf, long)]);
    await h.exporter.exportIndexPdf();
    expect(h.error()).toBeNull();
    const [out] = h.downloads;
    expect(out!.name).toBe("oskavel-visit-2026-03-04.pdf");
    const pages = textPages(out!.bytes);
    expect(pages).toHaveLength(2);
    const index = pages[0]!.words.map((w) => w.text).join(" ");
    expect(index).toContain("CALVENMARK THIS VISIT");
    expect(index).toContain("REC-2026-03-01-001");
    const whatLine = pages[0]!.words.filter((w) => Math.abs(w.yMin - pages[0]!.words.find((x) => x.text === "What")!.yMin) < 1);
    expect(whatLine.at(-1)!.text.endsWith("…")).toBe(true);
    expect(Math.max(...whatLine.map((w) => w.xMax))).toBeLessThanOrEqual(36 + 540 + 0.5);
    expect(pages[1]!.words.map((w) => w.text).join(" ")).toBe("Stamped page body");

    const broken = harness([record("REC-9", new Uint8Array([1, 2, 3]))]);
    await broken.exporter.exportIndexPdf();
    expect(broken.error()).toBe("REC-9 could not be added to this visit PDF. The stamped PDF could not be read.");
  });

  it("cuts a line from its end until it fits with an ellipsis", () => {
    const font = { widthOfTextAtSize: (text: string) => [...text].length * 10 };
    expect(fitLine("abcdef", font, 8, 60)).toBe("abcdef");
    expect(fitLine("abcdefg", font, 8, 60)).toBe("abcde…");
    expect(fitLine("abc", font, 8, 5)).toBe("…");
  });
});
