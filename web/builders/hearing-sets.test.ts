import {
  PDFDocument,
  PDFName,
  PDFPage,
  PDFRef,
  StandardFonts,
  concatTransformationMatrix,
  drawObject,
  popGraphicsState,
  pushGraphicsState,
} from "pdf-lib";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { pdfFontFiles } from "../../tools/font-collection.mjs";
import { fontFileSizes, pageTexts, useNodePdfRenderer } from "@/engine/pdf-test-support";
import { pdfWordBoxes, qpdfCheckProblem } from "@/engine/pdf-tool-support";
import type { FontBytes } from "@/engine";
import { EMPTY_EXHIBIT_DRAFT, createExhibitAssignment, type ExhibitAssignment, type ExhibitDraft } from "./exhibits";
import { exhibitFileName, exportExhibitFileName } from "./exhibit-file-names";
import { exhibitListRows, hearingSetCaseFields, hearingSetInputDigest, type ExhibitListRow } from "./hearing-set-rows";
import { buildExhibitListPdf, wrapToWidth, type ExhibitListInput } from "./hearing-set-pdf";
import {
  buildHearingBinderParts,
  buildProductionExhibitParts,
  buildProductionExhibitPdf,
  exhibitFileLimit,
  hearingPartLimit,
  splitExhibitPdf,
  type BinderExhibitItem,
} from "./hearing-set-binder";
import type { ProductionPageMapRow, ProductionRevision } from "./production-revisions";

const files = pdfFontFiles();
const fontBytes: FontBytes = { regular: new Uint8Array(files.regular), bold: new Uint8Array(files.bold) };
const MIB = 1_048_576;

beforeAll(() => useNodePdfRenderer());
// Lists with served fonts parse the whole regular font to cut a subset; the binder copies 30 MiB.
vi.setConfig({ testTimeout: 60_000 });

const NOW = "2026-04-08T12:00:00.000Z";
const draft = (designation: string, extra: Partial<ExhibitDraft> = {}): ExhibitDraft => ({
  ...EMPTY_EXHIBIT_DRAFT,
  designation,
  party: "Plaintiff",
  caseName: "Whitfield v. Corran",
  caseNumber: "24-CV-0193",
  ...extra,
});
const exhibit = (designation: string, extra: Partial<Parameters<typeof createExhibitAssignment>[0]> = {}, d: Partial<ExhibitDraft> = {}) =>
  createExhibitAssignment({ sourceId: "src-a", pageStart: 1, pageEnd: 2, draft: draft(designation, d), now: NOW, ...extra });

const mapRow = (outputIndex: number, sourceId: string, sourcePage: number, partNumber = 1): ProductionPageMapRow => ({
  outputIndex,
  sourceId,
  sourcePage,
  batesLabel: `ABC${String(outputIndex).padStart(4, "0")}`,
  partNumber,
  partFileName: `Part 0${partNumber}.pdf`,
});

const production = (designation: string, start: number, end: number) =>
  exhibit(designation, {
    sourceId: "src-b",
    pageStart: start,
    pageEnd: end,
    production: {
      productionProjectId: "P",
      productionRevisionId: "rev-P-1",
      productionRevision: 1,
      productionOutputStart: start,
      productionOutputEnd: end,
      batesStartLabel: `ABC${String(start).padStart(4, "0")}`,
      batesEndLabel: `ABC${String(end).padStart(4, "0")}`,
    },
  });

/** A grey image XObject of the given bytes, 1024 pixels wide, registered in the document. */
function imageObject(doc: PDFDocument, bytes: Uint8Array) {
  return doc.context.register(
    doc.context.stream(bytes, { Type: "XObject", Subtype: "Image", Width: 1024, Height: bytes.length / 1024, ColorSpace: "DeviceGray", BitsPerComponent: 8 }),
  );
}

function drawImage(page: PDFPage, ref: PDFRef): void {
  page.node.setXObject(PDFName.of("Im0"), ref);
  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(100, 0, 0, 100, 300, 300), drawObject("Im0"), popGraphicsState());
}

/** A PDF whose pages show the texts; the `image` bytes, when given, drawn on every page. */
async function pdfOf(texts: string[], image?: Uint8Array): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const ref = image ? imageObject(doc, image) : null;
  for (const text of texts) {
    const page = doc.addPage([612, 792]);
    page.drawText(text, { x: 72, y: 700, size: 12, font });
    if (ref) drawImage(page, ref);
  }
  return doc.save();
}

/** Bytes a compressor cannot shrink. */
function noise(length: number, seed = 1): Uint8Array {
  const out = new Uint8Array(length);
  let x = seed;
  for (let i = 0; i < length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

const refusal = (error: unknown) => (error instanceof Error ? error.message : String(error));

describe("exhibit list rows", () => {
  const sources = [
    { id: "src-a", fileName: "Lease (SAMPLE).pdf" },
    { id: "src-b", fileName: "Production.pdf" },
    { id: "src-c", fileName: ".pdf" },
  ];

  it("shows a dash for a document exhibit and the label range of a production exhibit", () => {
    const rows = exhibitListRows([production("2", 1, 4), exhibit("1")], sources, {});
    expect(rows.map((row) => [row.exhibit, row.description, row.batesRange, row.pages])).toEqual([
      ["Exhibit 1", "Lease", "\u2014", "1\u20132 (2)"],
      ["Exhibit 2", "Production", "ABC0001\u2013ABC0004", "1\u20134 (4)"],
    ]);
    expect(rows[0]).toMatchObject({ batesStartLabel: null, batesEndLabel: null, pageCount: 2 });
  });

  it("counts pages and documents from a production exhibit's occurrences", () => {
    const spanning = production("3", 3, 6);
    const occurrences = { [spanning.id]: [mapRow(3, "src-b", 3), mapRow(4, "src-b", 4), mapRow(5, "src-c", 1), mapRow(6, "src-b", 5)] };
    const [row] = exhibitListRows([spanning], sources, occurrences);
    expect(row).toMatchObject({ pages: "4 pages in 2 documents", pageCount: 4, batesRange: "ABC0003\u2013ABC0006" });
  });

  it("takes a document exhibit's carried labels, its own description, and a dash when nothing names it", () => {
    const carried = exhibit("4", { sourceId: "src-c", pageStart: 2, pageEnd: 2 });
    const described = exhibit("5", {}, { description: "  Signed lease  " });
    const rows = exhibitListRows([carried, described], sources, {}, { [carried.id]: [{ sourcePage: 2, batesLabel: "XYZ0002" }] });
    expect(rows.map((row) => [row.description, row.batesRange, row.pages])).toEqual([
      ["\u2014", "XYZ0002", "2 (1)"],
      ["Signed lease", "\u2014", "1\u20132 (2)"],
    ]);
  });

  it("takes the case fields of the first exhibit that has any", () => {
    const blank = exhibit("1", {}, { party: "", caseName: "", caseNumber: "" });
    expect(hearingSetCaseFields([exhibit("2", {}, { caseName: "Second" }), blank])).toEqual({
      caseName: "Second",
      caseNumber: "24-CV-0193",
      party: "Plaintiff",
    });
  });
});

describe("exhibit file names", () => {
  it.each([
    ["12", "exhibit-12.pdf"],
    ["A-1 (redacted)", "exhibit-a-1-redacted.pdf"],
    ["甲", "exhibit.pdf"],
  ])("downloads Exhibit %s as %s", (designation, name) => expect(exhibitFileName({ designation })).toBe(name));

  it("keeps export names apart, and apart from the exhibit list", () => {
    const used = new Set<string>();
    expect(exportExhibitFileName({ designation: "A" }, used)).toBe("Exhibit A.pdf");
    expect(exportExhibitFileName({ designation: "a" }, used)).toBe("Exhibit a (2).pdf");
    expect(exportExhibitFileName({ designation: "list" }, used)).toBe("Exhibit list (2).pdf");
    expect(exportExhibitFileName({ designation: "3/4: draft?" }, used)).toBe("Exhibit 3-4- draft-.pdf");
    expect(exportExhibitFileName({ designation: " .. " }, used)).toBe("Exhibit item.pdf");
  });
});

describe("the input digest", () => {
  it("is the same for the same exhibits and changes with what is printed", async () => {
    const a = exhibit("1");
    const b = production("2", 1, 4);
    const base = { name: "Hearing", maxPartBytes: 25 * MIB, exhibits: [a, b] };
    const digest = await hearingSetInputDigest(base);
    expect(digest).toMatch(/^[0-9a-f]{64}$/);
    const later = { ...a, createdAtIso: "2027-01-01T00:00:00.000Z", updatedAtIso: "2027-01-01T00:00:00.000Z" };
    expect(await hearingSetInputDigest({ ...base, exhibits: [b, later], preparedBy: "  " })).toBe(digest);
    expect(await hearingSetInputDigest({ ...base, exhibits: [{ ...a, caseName: "Other" }, b] })).not.toBe(digest);
    expect(await hearingSetInputDigest({ ...base, preparedBy: "D. Whitfield" })).not.toBe(digest);
    expect(await hearingSetInputDigest({ ...base, carried: [{ exhibitId: a.id, stamps: [], bates: null }] })).not.toBe(digest);
  });
});

const listInput = (rows: ExhibitListRow[], extra: Partial<ExhibitListInput> = {}): ExhibitListInput => ({
  setName: "Whitfield hearing",
  version: 2,
  rows,
  caseName: "Whitfield v. Corran",
  caseNumber: "24-CV-0193",
  party: "Plaintiff",
  fontBytes,
  ...extra,
});

describe("the exhibit list PDF", () => {
  it("fills Letter pages with the table and counts them in the title", async () => {
    const exhibits = Array.from({ length: 40 }, (_, i) => exhibit(String(i + 1), {}, { description: `Document ${i + 1}` }));
    const { bytes, pageCount } = await buildExhibitListPdf(listInput(exhibitListRows(exhibits, []), { preparedBy: "Prepared by D. Whitfield", sample: true }));
    expect(pageCount).toBe(2);
    const texts = await pageTexts(bytes);
    expect(texts[0]).toContain("SAMPLE DATA ONLY");
    expect(texts[0]).toContain("Whitfield hearing \u2014 Exhibit list (1 of 2)");
    expect(texts[0]).toContain("Whitfield v. Corran \u00b7 24-CV-0193 \u00b7 Plaintiff \u00b7 Version 2");
    expect(texts[1]).toContain("Exhibit 40");
    const doc = await PDFDocument.load(bytes, { updateMetadata: false });
    expect([doc.getTitle(), doc.getSubject(), doc.getProducer()]).toEqual([
      "Whitfield hearing \u2014 Exhibit list",
      "Organizational exhibit list for this hearing set.",
      "Calvenmark Tessivane",
    ]);
    expect(doc.getPage(0).getSize()).toEqual({ width: 612, height: 792 });
    expect(qpdfCheckProblem(bytes)).toBeNull();
    // Latin text: the standard Helvetica, and only the bold font's subset as a file.
    const sizes = await fontFileSizes(bytes);
    expect(sizes).toHaveLength(1);
    expect(sizes[0]).toBeLessThan(100_000);
  });

  // Set in bold, "Exhibit 甲1" once lost the 甲 the bold font does not have.
  it("keeps characters the bold font lacks, in the served regular font as a subset", async () => {
    const rows = exhibitListRows([exhibit("甲1", {}, { description: "賃貸借契約書" })], []);
    const { bytes } = await buildExhibitListPdf(listInput(rows));
    const words = pdfWordBoxes(bytes).map((w) => w.text);
    expect(words).toContain("甲1");
    expect(words).toContain("賃貸借契約書");
    for (const size of await fontFileSizes(bytes)) expect(size).toBeLessThan(200_000);
    expect(qpdfCheckProblem(bytes)).toBeNull();
  });

  it("refuses a description no font can show", async () => {
    const rows = exhibitListRows([exhibit("1", {}, { description: "Hieroglyph 𓀀" })], []);
    expect(refusal(await buildExhibitListPdf(listInput(rows)).catch((e) => e))).toBe(
      'The text "Hieroglyph 𓀀" has characters that cannot be shown in a PDF here. Remove them, then try again.',
    );
  });

  it("wraps after spaces and dashes, and breaks a long word after a hyphen", async () => {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    expect(wrapToWidth("ABC0001\u2013ABC0099", font, 9, 60)).toEqual(["ABC0001\u2013", "ABC0099"]);
    expect(wrapToWidth("pre-trial-exhibit-binder", font, 9, 60)).toEqual(["pre-trial-", "exhibit-binder"]);
    expect(wrapToWidth("Supplemental", font, 9, 20)).toEqual(["Sup", "plem", "ental"]);
    expect(wrapToWidth("", font, 9, 60)).toEqual([""]);
  });
});

describe("the binder", () => {
  const item = (assignment: ExhibitAssignment, row: ExhibitListRow, bytes: Uint8Array, byteSize = bytes.length): BinderExhibitItem => ({
    assignment,
    row,
    tabSheet: true,
    byteSize,
    pageCount: 1,
    readExhibitPdfBytes: async () => bytes,
  });

  it("is one part holding the list when there are no exhibit files", async () => {
    const parts = await buildHearingBinderParts({ ...listInput([]), versionFolder: "Exports/Hearing sets/H/Version 1 2026-04-08", exhibitItems: [] });
    expect(parts.map((p) => [p.fileName, p.filePath, p.includesExhibitList, p.pageCount])).toEqual([
      ["Binder.pdf", "Exports/Hearing sets/H/Version 1 2026-04-08/Binder.pdf", true, 1],
    ]);
  });

  it("puts the list and 22 files of 1 MiB into the first part of 25 MiB and the rest into the second", async () => {
    const exhibits = Array.from({ length: 30 }, (_, i) => exhibit(String(i + 1)));
    const rows = exhibitListRows(exhibits, []);
    const file = await pdfOf(["Exhibit page"], noise(MIB - 4096));
    const staged: string[] = [];
    const parts = await buildHearingBinderParts({
      ...listInput(rows),
      versionFolder: "V",
      maxPartBytes: 25 * MIB,
      exhibitItems: exhibits.map((e, i) => item(e, rows[i]!, file, MIB)),
      onBinderPartBuilt: (part, bytes) => {
        expect(qpdfCheckProblem(bytes)).toBeNull();
        staged.push(part.fileName);
        return { staged: part.filePath };
      },
    });
    expect(staged).toEqual(["Binder Part 01.pdf", "Binder Part 02.pdf"]);
    expect(parts[0]).toMatchObject({ includesExhibitList: true, pageCount: 1 + 22 * 2, pdfBytes: { staged: "V/Binder Part 01.pdf" } });
    expect(parts[0]!.exhibitDesignations).toEqual(exhibits.slice(0, 22).map((e) => e.designation));
    expect(parts[1]).toMatchObject({ includesExhibitList: false, pageCount: 8 * 2, exhibitDesignations: exhibits.slice(22).map((e) => e.designation) });
    for (const part of parts) expect(part.byteSize).toBeLessThanOrEqual(25 * MIB);
  });

  it("gives the list a part of its own when one file is too much beside it", async () => {
    const exhibits = [exhibit("1"), exhibit("2")];
    const rows = exhibitListRows(exhibits, []);
    const file = await pdfOf(["Large exhibit"], noise(100 * 1024));
    const parts = await buildHearingBinderParts({
      ...listInput(rows),
      versionFolder: "V",
      maxPartBytes: 60_000,
      exhibitItems: exhibits.map((e, i) => item(e, rows[i]!, file)),
    });
    expect(parts.map((p) => [p.fileName, p.includesExhibitList, p.exhibitDesignations])).toEqual([
      ["Binder Part 01.pdf", true, []],
      ["Binder Part 02.pdf", false, ["1"]],
      ["Binder Part 03.pdf", false, ["2"]],
    ]);
  });

  it("sets tab sheets with characters the bold font lacks, intact", async () => {
    const assignment = exhibit("甲1", {}, { description: "契約書", party: "原告" });
    const rows = exhibitListRows([assignment], []);
    const parts = await buildHearingBinderParts({
      ...listInput(rows),
      versionFolder: "V",
      exhibitItems: [item(assignment, rows[0]!, await pdfOf(["Evidence"]))],
    });
    expect(parts).toHaveLength(1);
    const bytes = parts[0]!.pdfBytes as Uint8Array;
    expect(parts[0]!.fileName).toBe("Binder.pdf");
    const sheet = pdfWordBoxes(bytes).filter((w) => w.page === 2).map((w) => w.text);
    expect(sheet).toEqual(expect.arrayContaining(["原告", "EXHIBIT", "甲1", "契約書", "Bates", "range:", "Pages:", "1\u20132", "(2)"]));
    expect((await pageTexts(bytes))[2]).toContain("Evidence");
    expect(qpdfCheckProblem(bytes)).toBeNull();
    for (const size of await fontFileSizes(bytes)) expect(size).toBeLessThan(200_000);
    const doc = await PDFDocument.load(bytes, { updateMetadata: false });
    expect([doc.getTitle(), doc.getSubject()]).toEqual(["Whitfield hearing \u2014 Binder", "Organizational hearing binder for this project."]);
  });

  it("writes the image that an exhibit's pages share once", async () => {
    const image = noise(400 * 1024, 7);
    const shared = await pdfOf(Array.from({ length: 20 }, (_, i) => `Page ${i + 1}`), image);
    const assignment = exhibit("1");
    const rows = exhibitListRows([assignment], []);
    const [part] = await buildHearingBinderParts({ ...listInput(rows), versionFolder: "V", exhibitItems: [item(assignment, rows[0]!, shared)] });
    expect(part!.byteSize).toBeLessThan(1.5 * image.length);
    expect(part!.pageCount).toBe(22);
  });

  it("names the exhibit file and page a page is refused on", async () => {
    const doc = await PDFDocument.load(await pdfOf(["One", "Two"]));
    doc.getPage(1).setCropBox(0, 0, 20_000, 792);
    const assignment = exhibit("3");
    const rows = exhibitListRows([assignment], []);
    const failure = await buildHearingBinderParts({
      ...listInput(rows),
      versionFolder: "V",
      exhibitItems: [{ ...item(assignment, rows[0]!, await doc.save()), fileName: "Exhibit 3.pdf" }],
    }).catch((e) => e);
    expect(refusal(failure)).toBe("That PDF has a page size too large to process safely. (Exhibit 3.pdf, page 2)");
  });
});

describe("exhibit files", () => {
  it("limits files to the part limit less half a mebibyte, and cuts a 30 MiB exhibit into slices", async () => {
    const limit = exhibitFileLimit(hearingPartLimit(25 * MIB));
    expect(limit).toBe(25 * MIB - 524_288);
    expect(hearingPartLimit(100)).toBe(26_214_400);
    const pages = Array.from({ length: 30 }, (_, i) => `Page ${i + 1}`);
    const doc = await PDFDocument.load(await pdfOf(pages));
    // Each page its own mebibyte, so the file is 30 MiB.
    doc.getPages().forEach((page, i) => drawImage(page, imageObject(doc, noise(MIB, i + 2))));
    doc.setTitle("Deposition");
    const big = await doc.save();
    expect(big.length).toBeGreaterThan(30 * MIB);
    const slices = await splitExhibitPdf(big, limit, async (part, whole) => {
      const sliced = await PDFDocument.load(part.bytes, { updateMetadata: false });
      return { partNumber: part.partNumber, pages: part.pageCount, whole, size: part.bytes.length, title: sliced.getTitle(), first: (await pageTexts(part.bytes))[0] };
    });
    expect(slices.map((s) => [s.partNumber, s.pages, s.whole, s.title])).toEqual([
      [1, 22, false, "Deposition"],
      [2, 8, false, "Deposition"],
    ]);
    expect(slices[1]!.first).toContain("Page 23");
    for (const slice of slices) expect(slice.size).toBeLessThanOrEqual(limit);
    const small = await pdfOf(["Only"]);
    expect(await splitExhibitPdf(small, limit, (part, whole) => [part.bytes === small, part.pageCount, whole])).toEqual([[true, 1, true]]);
  });

  it("writes a shared image once in each slice", async () => {
    const image = noise(300 * 1024, 9);
    const shared = await pdfOf(Array.from({ length: 20 }, (_, i) => `Page ${i + 1}`), image);
    const sizes = await splitExhibitPdf(shared, shared.length - 1, (part) => [part.pageCount, part.bytes.length]);
    // Slices as estimated, none cut down for carrying the image more than once.
    expect(sizes.map(([pages]) => pages)).toEqual([17, 3]);
    for (const [, size] of sizes) expect(size).toBeLessThan(1.5 * image.length);
  });
});

describe("production exhibits", () => {
  const parts = async () => {
    const one = await pdfOf(["ABC0001", "ABC0002", "ABC0003"]);
    const two = await pdfOf(["ABC0004", "ABC0005", "ABC0006"]);
    const revision: ProductionRevision = {
      id: "rev-P-1",
      projectId: "P",
      revision: 1,
      parts: [
        { partNumber: 1, label: "1", fileName: "Part 01.pdf", startOutputIndex: 1, endOutputIndex: 3, pageCount: 3, batesStartLabel: null, batesEndLabel: null, batesStart: null, batesEnd: null, byteSize: 300_000 },
        { partNumber: 2, label: "2", fileName: "Part 02.pdf", startOutputIndex: 4, endOutputIndex: 6, pageCount: 3, batesStartLabel: null, batesEndLabel: null, batesStart: null, batesEnd: null, byteSize: 300_000 },
      ],
    };
    const reads: string[] = [];
    const readPartBytes = async (_part: unknown, number: number, fileName: string) => {
      reads.push(fileName);
      return number === 1 ? one : two;
    };
    return { revision, readPartBytes, reads };
  };

  it("slices the production's pages with the sticker on the first page of the first slice only", async () => {
    const { revision, readPartBytes, reads } = await parts();
    const assignment = { ...production("7", 2, 5), offsets: { "2": { x: 0, y: 0 } } };
    const occurrences = [mapRow(4, "src-b", 4, 2), mapRow(2, "src-b", 2, 1), mapRow(3, "src-b", 3, 1), mapRow(5, "src-b", 5, 2)];
    const files = await buildProductionExhibitParts({ assignment, revision, occurrences, fontBytes, readPartBytes }, 250_000, async (part, whole) => ({
      whole,
      words: pdfWordBoxes(part.bytes),
    }));
    expect(files.map((f) => f.whole)).toEqual([false, false]);
    expect(files.map((f) => f.words.filter((w) => w.text.startsWith("ABC")).map((w) => w.text))).toEqual([
      ["ABC0002", "ABC0003"],
      ["ABC0004", "ABC0005"],
    ]);
    const stickers = files.flatMap((f, i) => f.words.filter((w) => w.text === "EXHIBIT").map((w) => [i, w.page, w.xMin < 100]));
    expect(stickers).toEqual([[0, 1, true]]); // dragged to the top left of page 2
    expect(reads).toEqual(["Part 01.pdf", "Part 02.pdf"]);
  });

  it("builds the whole exhibit as one file, and refuses pages it cannot find", async () => {
    const { revision, readPartBytes } = await parts();
    const assignment = { ...production("7", 2, 5), labelEveryPage: true as const };
    const occurrences = [mapRow(2, "src-b", 2, 1), mapRow(3, "src-b", 3, 1), mapRow(4, "src-b", 4, 2)];
    const whole = await buildProductionExhibitPdf({ assignment, revision, occurrences, readPartBytes });
    expect(pdfWordBoxes(whole).filter((w) => w.text === "EXHIBIT").map((w) => w.page)).toEqual([1, 2, 3]);
    expect(qpdfCheckProblem(whole)).toBeNull();
    const build = (extra: Partial<Parameters<typeof buildProductionExhibitPdf>[0]>) =>
      buildProductionExhibitPdf({ assignment, revision, occurrences, readPartBytes, ...extra }).catch(refusal);
    expect(await build({ occurrences: [] })).toBe("No production pages found for EXHIBIT 7.");
    expect(await build({ revision: { ...revision, parts: [] } })).toBe("Production part 1 is missing for EXHIBIT 7.");
    expect(await build({ occurrences: [mapRow(9, "src-b", 9, 2)] })).toBe("Production page ABC0009 is outside Part 02.pdf (3 pages).");
  });
});
