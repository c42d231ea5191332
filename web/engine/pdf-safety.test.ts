import { readFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { PDFContext, PDFDocument, PDFParser, PDFRawStream } from "pdf-lib";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { PDF_UNPACKS_TOO_FAR_MESSAGE, decodePdfStream } from "./pdf-bound";
import { PINNED_PDF_LIB_VERSION, assertPinnedPdfLib } from "./pdf-lib-adjustments";
import { appearanceEscapes, pageDrawingIsBalanced } from "./pdf-drawing-scan";
import {
  PDF_NOT_SAFE_MESSAGE,
  PDF_READS_DIFFERENTLY_MESSAGE,
  readPdfForIntake,
  tooManyPagesMessage,
} from "./pdf-intake";
import {
  PDF_ESCAPES_PAGE_MESSAGE,
  PDF_PASSWORD_MESSAGE,
  inspectPdfPageCount,
  loadPdfForReading,
  pdfLibReading,
} from "./pdf-reading";
import { corpusBytes, corpusFiles } from "./corpus-test-support";
import { fileOf, handWrittenPdf, misplacedTable, onePagePdf, streamObject, useNodePdfRenderer } from "./pdf-test-support";
import { copySanitizedPages } from "./pdf-pages";
import { pdfPageVisualSize } from "./record-marks";
import { emptyStampFields } from "./records";
import { buildStampPdfResult, prepareEmbeddedPayload } from "./stamp-pdf";

const MIB = 1_048_576;

beforeAll(() => useNodePdfRenderer());

async function outcome(bytes: Uint8Array): Promise<number | string> {
  try {
    return (await readPdfForIntake(fileOf(bytes))).pageCount;
  } catch (error) {
    return (error as Error).message;
  }
}

// Each file of the shared corpus: accepted with its page count, or refused with its sentence; and
// whether the PDF library finds its structure consistent (no re-save) or re-saves it.
const corpus: [string, number | string, "consistent" | "re-saved" | "refused"][] = [
  ["ArabicCIDTrueType.pdf", 1, "consistent"],
  ["ContentStreamCycleType3insideType3.pdf", 1, "consistent"],
  ["GHOSTSCRIPT-698804-1-fuzzed.pdf", 1, "re-saved"],
  ["PDFBOX-3148-2-fuzzed.pdf", 1, "re-saved"],
  ["Pages-tree-refs.pdf", PDF_NOT_SAFE_MESSAGE, "refused"],
  ["TAMReview.pdf", 23, "re-saved"],
  ["alphatrans.pdf", 1, "consistent"],
  // A cross-reference stream with a PNG predictor: read as nonsense offsets unless it is undone.
  ["annotation-highlight.pdf", 1, "consistent"],
  ["asciihexdecode.pdf", 1, "consistent"],
  ["bad-PageLabels.pdf", 1, "consistent"],
  ["ccitt_EndOfBlock_false.pdf", 1, "consistent"],
  ["empty.pdf", 1, "re-saved"],
  // Only an owner password: the renderer opens it, the library must not copy its encrypted streams.
  ["empty_protected.pdf", PDF_PASSWORD_MESSAGE, "refused"],
  ["encrypted-attachment.pdf", PDF_PASSWORD_MESSAGE, "refused"],
  ["hello_world_rotated.pdf", 5, "consistent"],
  // Broken cross-reference data that both programs read alike.
  ["helloworld-bad.pdf", 1, "re-saved"],
  ["multiple-filters-length-zero.pdf", 1, "consistent"],
  ["poppler-395-0-fuzzed.pdf", PDF_NOT_SAFE_MESSAGE, "refused"],
  ["rotation.pdf", 2, "re-saved"],
  ["scan-bad.pdf", 1, "consistent"],
  ["tracemonkey.pdf", 14, "consistent"],
  ["xref_command_missing.pdf", 1, "re-saved"],
];

describe("the shared corpus", () => {
  it("lists every file of the corpus", () => {
    expect(corpus.map(([name]) => name)).toEqual(corpusFiles("pdf", ".pdf"));
  });

  it.each(corpus)("%s: %s", async (name, expected, structure) => {
    const bytes = corpusBytes(`pdf/${name}`);
    expect(await outcome(bytes)).toBe(expected);
    const reading = await pdfLibReading(bytes).then(
      (r) => (r === null ? "consistent" : "re-saved"),
      () => "refused",
    );
    expect(reading).toBe(structure);
  }, 30_000);
});

function pagesPdf(count: number): Uint8Array {
  const kids = Array.from({ length: count }, (_, i) => `${i + 4} 0 R`).join(" ");
  const pages = Array.from({ length: count }, () => "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>");
  return handWrittenPdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    `<< /Type /Pages /Kids [${kids}] /Count ${count} >>`,
    streamObject("", "0 0 m 10 10 l S"),
    ...pages,
  ]);
}

const inflatesTo = (bytes: number, fill: number) => deflateSync(Buffer.alloc(bytes, fill), { level: 9 });

describe("bounds of the intake check", () => {
  it("refuses a PDF of 2,001 pages and accepts one of 2,000", async () => {
    expect(await outcome(pagesPdf(2001))).toBe(tooManyPagesMessage(2001));
    expect(tooManyPagesMessage(2001)).toBe("That PDF has 2,001 pages. Use a PDF with 2,000 pages or fewer.");
    expect(await inspectPdfPageCount(pagesPdf(2000))).toBe(2000);
  }, 60_000);

  it("refuses an object stream that inflates to 200 MiB, when read and when loaded again", async () => {
    const objects = new Uint8Array(Buffer.concat([Buffer.from("5 0 "), Buffer.alloc(200 * MIB, 0x20), Buffer.from("<< >>")]));
    const bomb = handWrittenPdf([
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      streamObject("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", new Uint8Array(deflateSync(objects, { level: 9 }))),
    ]);
    expect(bomb.length).toBeLessThan(400_000);
    await expect(inspectPdfPageCount(bomb)).rejects.toThrow(PDF_UNPACKS_TOO_FAR_MESSAGE);
    await expect(loadPdfForReading(bomb)).rejects.toThrow(PDF_UNPACKS_TOO_FAR_MESSAGE);
  }, 60_000);

  it("counts page contents against the bound: a small file with one huge content stream is refused", async () => {
    const bomb = onePagePdf(new Uint8Array(inflatesTo(300 * MIB, 0x20)), "<< >>", [], "/Filter /FlateDecode");
    expect(bomb.length).toBeLessThan(400_000);
    expect(await outcome(bomb)).toBe(PDF_UNPACKS_TOO_FAR_MESSAGE);
  }, 60_000);

  it("counts every stream of one document together", async () => {
    // Two forms of 70 MiB each: neither alone passes the bound, both together do.
    const form = (n: number) => streamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode", new Uint8Array(inflatesTo(70 * MIB, 0x20 + n)));
    const pdf = onePagePdf("/A Do /B Do", "<< /XObject << /A 4 0 R /B 5 0 R >> >>", [form(0), form(0)]);
    await expect(pdfLibReading(pdf)).rejects.toThrow(PDF_UNPACKS_TOO_FAR_MESSAGE);
    const one = onePagePdf("/A Do", "<< /XObject << /A 4 0 R >> >>", [form(0)]);
    await expect(pdfLibReading(one)).resolves.toBeNull();
  }, 60_000);

  it.each([
    ["one Q more than q", "q 0 0 m 10 10 l S Q Q"],
    ["a Q before any q", "Q q Q"],
  ])("refuses a page whose drawing restores past its start (%s)", async (_, content) => {
    expect(await outcome(onePagePdf(content))).toBe(PDF_ESCAPES_PAGE_MESSAGE);
  });

  it("accepts a balanced page and a form that restores only what it saved", async () => {
    const form = streamObject("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "q 1 0 0 RG Q");
    expect(await outcome(onePagePdf("q /Fm Do Q", "<< /XObject << /Fm 4 0 R >> >>", [form]))).toBe(1);
  });
});

describe("the adjustments of the PDF library", () => {
  it("decodes a small stream into a small buffer, and makes no parser to do it", async () => {
    const doc = await loadPdfForReading(onePagePdf(new Uint8Array(deflateSync("q Q")), "<< >>", [], "/Filter /FlateDecode"));
    const contents = doc.getPage(0).node.Contents() as PDFRawStream;
    const parsers = vi.spyOn(PDFParser, "forBytesWithOptions");
    try {
      const bytes = decodePdfStream(contents);
      expect(new TextDecoder().decode(bytes)).toBe("q Q");
      expect(bytes.buffer.byteLength).toBeLessThanOrEqual(64 * 1024);
      expect(parsers).not.toHaveBeenCalled();
    } finally {
      parsers.mockRestore();
    }
  });

  it("are written for the release of the library that the project pins", () => {
    const pinned = JSON.parse(readFileSync(new URL("../../package.json", import.meta.url), "utf8")).dependencies["pdf-lib"];
    expect(pinned).toBe(PINNED_PDF_LIB_VERSION);
    expect(() => assertPinnedPdfLib(PINNED_PDF_LIB_VERSION)).not.toThrow();
    expect(() => assertPinnedPdfLib("1.17.2")).toThrow(/written for 1\.17\.1/);
  });
});

describe("damaged page trees", () => {
  const page = "/Type /Page /Contents 4 0 R";
  const content = streamObject("", "0 0 m 10 10 l S");
  // Each file's page tree cannot be read: its kids refer back to the tree, a count far above the
  // objects the file holds names kids that are not there, or a page's parents lead round in a loop.
  const damaged: [string, () => Uint8Array][] = [
    ["kids that refer to the tree", () => corpusBytes("pdf/Pages-tree-refs.pdf")],
    [
      "a count larger than the objects",
      () => handWrittenPdf(["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [9 0 R] /Count 5000 >>", `<< ${page} /Parent 2 0 R >>`, content]),
    ],
    [
      "parents in a loop",
      () => handWrittenPdf(["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 2 0 R >>", `<< ${page} /Parent 2 0 R >>`, content]),
    ],
  ];
  const failure = (work: () => Promise<unknown>) => work().then(() => "no failure", (error: Error) => error.message);
  const fingerprint = { algorithm: "SHA-256" as const, hex: "0".repeat(64), fileName: "x.pdf", byteSize: 1 };
  const stamp = (bytes: Uint8Array) =>
    buildStampPdfResult({
      id: "REC-2026-04-08-001",
      fields: emptyStampFields("2026-04-08"),
      source: { kind: "pdf", fileName: "x.pdf", pdf: { bytes: new Uint8Array(), pageCount: 1 } },
      mark: { color: "teal", pages: { "1": "top-left" } },
      payload: { kind: "pdf", bytes, pageCount: 1, fingerprint },
    });

  it.each(damaged)("%s: every entry point that reads the file refuses it in its own sentence", async (_, file) => {
    const bytes = file();
    expect(await outcome(bytes)).toBe(PDF_NOT_SAFE_MESSAGE);
    expect(await failure(() => inspectPdfPageCount(bytes))).toBe(PDF_NOT_SAFE_MESSAGE);
    expect(await failure(() => pdfLibReading(bytes))).toBe(PDF_NOT_SAFE_MESSAGE);
    expect(await failure(() => prepareEmbeddedPayload({ kind: "pdf", fileName: "x.pdf", pdf: { bytes, pageCount: 1 } }))).toBe(PDF_NOT_SAFE_MESSAGE);
    expect(await failure(() => stamp(bytes))).toBe(PDF_NOT_SAFE_MESSAGE);
    expect(await failure(async () => copySanitizedPages(await PDFDocument.create(), bytes, null, "The packet could not be built."))).toBe(
      "The packet could not be built.",
    );
    expect(await failure(() => pdfPageVisualSize(bytes, 1))).toBe(PDF_NOT_SAFE_MESSAGE);
  });
});

const type3 = (procs: string, resources = "") =>
  `<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] /CharProcs ${procs} ` +
  `/Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [10] ${resources} >>`;

describe("Type 3 glyphs", () => {
  it("refuses a glyph whose drawing escapes", async () => {
    const pdf = onePagePdf("BT /F1 12 Tf (a) Tj ET", "<< /Font << /F1 4 0 R >> >>", [
      type3("<< /a 5 0 R >>"),
      streamObject("", "10 0 d0 Q"),
    ]);
    await expect(pdfLibReading(pdf)).rejects.toThrow(PDF_ESCAPES_PAGE_MESSAGE);
    expect(await outcome(pdf)).toBe(PDF_ESCAPES_PAGE_MESSAGE);
  });

  it("ends on fonts that name each other in a cycle", async () => {
    const pdf = onePagePdf("BT /F1 12 Tf (a) Tj ET", "<< /Font << /F1 4 0 R >> >>", [
      type3("<< /a 6 0 R >>", "/Resources << /Font << /F2 5 0 R >> /Pattern << /P 7 0 R >> >>"),
      type3("<< /a 6 0 R >>", "/Resources << /Font << /F1 4 0 R >> >>"),
      streamObject("", "10 0 d0 BT /F2 1 Tf (a) Tj ET"),
      streamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << /Font << /F1 4 0 R >> /Pattern << /P 7 0 R >> >>", "q Q"),
    ]);
    await expect(pdfLibReading(pdf)).resolves.toBeNull();
  });
});

const latin1Text = (bytes: Uint8Array) => new TextDecoder("latin1").decode(bytes);
const latin1Bytes = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

/** Puts `text` just before the file's last cross-reference table, moving startxref along. */
function insertBeforeTable(bytes: Uint8Array, text: string): Uint8Array {
  const file = latin1Text(bytes);
  const at = file.lastIndexOf("\nxref\n") + 1;
  const moved = file.slice(0, at) + text + file.slice(at);
  return latin1Bytes(moved.replace(/startxref\n(\d+)/, (_, n) => `startxref\n${Number(n) + text.length}`));
}

describe("structure readings", () => {
  it("re-saves a file whose cross-reference table points at the wrong place", async () => {
    const sound = onePagePdf("BT ET");
    const broken = misplacedTable(sound);
    expect(await pdfLibReading(sound)).toBeNull();
    const resave = await pdfLibReading(broken);
    expect(resave).not.toBeNull();
    expect((await PDFDocument.load(resave!)).getPageCount()).toBe(1);
    expect(await outcome(broken)).toBe(1);
  });

  it("refuses a file whose two readings show different text", async () => {
    // The table points at the first object 5; the library, reading front to back, keeps the second.
    const font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const base = onePagePdf("BT /F1 12 Tf 72 700 Td (Alpha) Tj ET", "<< /Font << /F1 4 0 R >> >>", [font]);
    const omega = "BT /F1 12 Tf 72 700 Td (Omega) Tj ET";
    const bytes = insertBeforeTable(base, `5 0 obj\n<< /Length ${omega.length} >>\nstream\n${omega}\nendstream\nendobj\n`);
    expect(await outcome(base)).toBe(1);
    expect(await outcome(bytes)).toBe(PDF_READS_DIFFERENTLY_MESSAGE);
  }, 30_000);
});

describe("the strict drawing scan", () => {
  const check = (content: string, resources = "<< >>", extra: string[] = []) =>
    PDFDocument.load(onePagePdf(content, resources, extra)).then((doc) => {
      const page = doc.getPage(0);
      return pageDrawingIsBalanced(new TextEncoder().encode(content), page.node.Resources(), doc.context);
    });

  it.each([
    ["q 1 0 0 1 0 0 cm 0 0 m 10 10 l S Q", true],
    ["BT /F1 12 Tf (a \\) b) Tj [(x) -20 (y)] TJ ET", true],
    ["/Span << /ActualText (x) >> BDC EMC", true],
    ["q", false],
    ["q Q Q", false],
    ["BT BT ET ET", false],
    ["BT", false],
    ["0 0 m 1 1 l S 2", false],
    ["(unclosed", false],
    ["<4142zz> Tj", false],
    ["1.2.3 w", false],
    ["[1 2 S]", false],
    ["[1 2 >> d", false],
    ["BI /W 1 /H 1 ID x EI", false],
    ["1 0 0 1 0 0 Tx", false],
    ["} 0 w", false],
  ])("%s → %s", async (content, balanced) => {
    expect(await check(content)).toBe(balanced);
  });

  it("follows forms: one that ends deeper than it started fails, one nested 13 deep fails", async () => {
    const open = streamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "q");
    expect(await check("/Fm Do", "<< /XObject << /Fm 4 0 R >> >>", [new TextDecoder("latin1").decode(open)])).toBe(false);
    const selfDrawing = new TextDecoder("latin1").decode(
      streamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Fm 4 0 R >> >>", "/Fm Do"),
    );
    expect(await check("/Fm Do", "<< /XObject << /Fm 4 0 R >> >>", [selfDrawing])).toBe(false);
  });

  it.each([
    ["q 1 0 0 RG Q", false],
    ["Q", true],
    ["q Q Q", true],
  ])("an appearance drawing %s escapes: %s", (content, escapes) => {
    const context = PDFContext.create();
    const stream = PDFRawStream.of(context.obj({}), new TextEncoder().encode(content));
    expect(appearanceEscapes(stream, context)).toBe(escapes);
  });
});
