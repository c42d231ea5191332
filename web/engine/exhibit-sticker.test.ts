import { corpusBytes } from "./corpus-test-support";
import { PDFArray, PDFDocument, PDFName, PDFRawStream, StandardFonts, degrees } from "pdf-lib";
import sharp from "sharp";
import { streamBytesForReading } from "./pdf-pages";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { pdfFontFiles } from "../../tools/font-collection.mjs";
import { answerProcessingRequest } from "./file-processing";
import { processingOperations } from "./processing-operations";
import { fontFileSizes, pageTexts, useNodePdfRenderer } from "./pdf-test-support";
import { pdfWordBoxes, qpdfCheckProblem } from "./pdf-tool-support";
import { sha256Hex } from "./sha256";
import type { FontBytes } from "./stamp-pdf";
import {
  ExhibitError,
  exhibitLabelBox,
  exhibitLabelMetrics,
  exhibitLabelSizeOf,
  stampExhibitLabelOnPdf,
  type ExhibitLabelSize,
  type StampExhibitOptions,
} from "./exhibit-sticker";
import { buildExhibitPdf, type CopiedPageBatesMarker, type ExhibitPdfAssignment, type ExhibitPdfRequest } from "./exhibit-pdf";

const files = pdfFontFiles();
const fontBytes: FontBytes = { regular: new Uint8Array(files.regular), bold: new Uint8Array(files.bold) };

beforeAll(() => useNodePdfRenderer());
// A sticker with served fonts parses the whole regular font to cut its subset.
vi.setConfig({ testTimeout: 30_000 });

interface PageSpec {
  size?: [number, number];
  rotate?: number;
  crop?: [number, number, number, number];
}

async function pdfOf(pages: PageSpec[], body = "Evidence"): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const spec of pages) {
    const page = doc.addPage(spec.size ?? [612, 792]);
    page.drawText(body, { x: 40, y: 40, size: 10, font });
    if (spec.rotate) page.setRotation(degrees(spec.rotate));
    if (spec.crop) page.setCropBox(...spec.crop);
  }
  return doc.save();
}

const options = (extra: Partial<StampExhibitOptions> = {}): StampExhibitOptions => ({
  kicker: "Plaintiff",
  heading: "EXHIBIT 12",
  caption: "Whitfield v. Corran",
  detail: "No. 24-CV-0193",
  placement: "top-right",
  color: "teal",
  size: "large",
  fontBytes,
  fileName: "lease.pdf",
  ...extra,
});

function refusal(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

describe("the sticker's size and place", () => {
  it("lays out a large sticker on a Letter page at the top right", async () => {
    // Box 188 wide, 5 lines: 28 + 60 = 88 high, at X = 612 - 188 - 16, Y = 792 - 88 - 16.
    expect(exhibitLabelBox(612, 792, 5, "large")).toEqual({ margin: 16, width: 188, height: 88 });
    const bytes = await stampExhibitLabelOnPdf(await pdfOf([{}]), options());
    const words = pdfWordBoxes(bytes).filter((w) => w.text !== "Evidence");
    expect(words.map((w) => w.text).join(" ")).toBe("PLAINTIFF EXHIBIT 12 Whitfield v. Corran No. 24-CV-0193");
    // pdftotext measures from the top: the box spans x 408..596 and y 16..104.
    for (const word of words) {
      expect(word.xMin).toBeGreaterThanOrEqual(408);
      expect(word.xMax).toBeLessThanOrEqual(596);
      expect(word.yMin).toBeGreaterThanOrEqual(16);
      expect(word.yMax).toBeLessThanOrEqual(104);
    }
    expect(qpdfCheckProblem(bytes)).toBeNull();
  });

  it("scales a small sticker but keeps its type readable", () => {
    const small = exhibitLabelMetrics("small");
    expect(small.maxWidth).toBeCloseTo(131.6);
    expect(small.kickerPt).toBe(6);
    expect(small.headingPt).toBeCloseTo(8.4);
    expect(small.captionPt).toBe(6);
    expect(exhibitLabelBox(100, 400, 3, "large")).toMatchObject({ margin: 10, width: 80 });
  });

  // The heading alone: one line, a box 40 high, 16 from the reader's top and right edges.
  it.each<[string, PageSpec]>([
    ["an upright page", {}],
    ["a page turned 90", { rotate: 90 }],
    ["a page turned 180", { rotate: 180 }],
    ["a page turned 270", { rotate: 270 }],
    ["a cropped page", { crop: [100, 100, 300, 400] }],
    ["a cropped page turned 90", { rotate: 90, crop: [100, 100, 300, 400] }],
    ["a cropped page turned 270", { rotate: 270, crop: [50, 300, 500, 400] }],
  ])("sits in the reader's top right corner of %s", async (_name, spec) => {
    const bytes = await stampExhibitLabelOnPdf(await pdfOf([spec]), options({ kicker: "", caption: "", detail: "" }));
    const page = (await PDFDocument.load(bytes)).getPage(0);
    const crop = page.getCropBox();
    expect(page.getRotation().angle).toBe(spec.rotate ?? 0);
    const W = page.getRotation().angle % 180 === 0 ? crop.width : crop.height;
    const D = Math.min(188, W - 32);
    const heading = pdfWordBoxes(bytes).filter((w) => w.text === "EXHIBIT" || w.text === "12");
    expect(heading).toHaveLength(2);
    for (const word of heading) {
      expect(word.xMin).toBeGreaterThanOrEqual(W - 16 - D);
      expect(word.xMax).toBeLessThanOrEqual(W - 16);
      expect(word.yMin).toBeGreaterThanOrEqual(16);
      expect(word.yMax).toBeLessThanOrEqual(56);
    }
  });

  it("puts the sticker on the first page, or on every page at its own dragged place", async () => {
    const source = await pdfOf([{}, {}, {}]);
    const once = await stampExhibitLabelOnPdf(source, options({ pageStart: 3 }));
    expect(pdfWordBoxes(once).filter((w) => w.text === "EXHIBIT").map((w) => w.page)).toEqual([1]);
    const offsets = { "3": { x: 0, y: 0 }, "5": { x: 0.5, y: 0.5 } };
    const every = await stampExhibitLabelOnPdf(source, options({ pageStart: 3, everyPage: true, offsets }));
    const headings = pdfWordBoxes(every).filter((w) => w.text === "EXHIBIT");
    expect(headings.map((w) => w.page)).toEqual([1, 2, 3]);
    expect(headings[0]!.xMin).toBeLessThan(30); // page 3: top left corner
    expect(headings[1]!.xMin).toBeGreaterThan(400); // page 4: its corner
    expect(headings[2]!.xMin).toBeGreaterThan(300); // page 5: from the middle
    expect(headings[2]!.yMin).toBeGreaterThan(396);
  });

  // A 100-point page once got a 33-point box (a third of the page) with 88 points of text in it.
  it("refuses a sticker taller than the page can hold and names a smaller size", async () => {
    const tiny = await pdfOf([{ size: [100, 100] }]);
    const failure = await stampExhibitLabelOnPdf(tiny, options()).catch((error) => error);
    expect(failure).toBeInstanceOf(ExhibitError);
    expect(refusal(failure)).toBe(
      "The exhibit sticker does not fit on this page at the Large size. Choose the Medium size. (lease.pdf, page 1)",
    );
    const medium = await stampExhibitLabelOnPdf(tiny, options({ size: "medium" }));
    const box = pdfWordBoxes(medium).filter((w) => w.text !== "Evidence");
    for (const word of box) expect(word.yMax).toBeLessThanOrEqual(90);
    const tinier = await pdfOf([{ size: [100, 50] }]);
    expect(refusal(await stampExhibitLabelOnPdf(tinier, options()).catch((error) => error))).toBe(
      "The exhibit sticker does not fit on this page, even at the Small size. Shorten the sticker text, or print the page larger. (lease.pdf, page 1)",
    );
  });

  it("names the file and page of a page without a visible area", async () => {
    const empty = await pdfOf([{}, { crop: [700, 900, 100, 100] }]);
    const failure = await stampExhibitLabelOnPdf(empty, options({ everyPage: true, pageStart: 4 })).catch((error) => error);
    expect(refusal(failure)).toBe(
      "This PDF has an empty visible page area. Print it to PDF before adding an exhibit label. (lease.pdf, page 5)",
    );
  });
});

describe("stickers on real files", () => {
  it.each(["hello_world_rotated.pdf", "rotation.pdf", "annotation-highlight.pdf", "tracemonkey.pdf"])(
    "%s gets a sticker in the reader's top right corner of every page",
    async (name) => {
      const bytes = await stampExhibitLabelOnPdf(corpusBytes(`pdf/${name}`), options({ everyPage: true, fileName: name }));
      expect(qpdfCheckProblem(bytes)).toBeNull();
      const doc = await PDFDocument.load(bytes);
      const words = pdfWordBoxes(bytes);
      doc.getPages().forEach((page, i) => {
        const crop = page.getCropBox();
        const W = page.getRotation().angle % 180 === 0 ? crop.width : crop.height;
        const heading = words.filter((w) => w.page === i + 1 && (w.text === "EXHIBIT" || w.text === "PLAINTIFF"));
        expect(heading.map((w) => w.text)).toEqual(["PLAINTIFF", "EXHIBIT"]);
        for (const word of heading) {
          expect(word.xMin).toBeGreaterThanOrEqual(W - 16 - 188);
          expect(word.yMax).toBeLessThanOrEqual(16 + 88);
        }
      });
    },
  );
});

describe("the sticker's fonts", () => {

  it("writes plain Latin text in the standard fonts, with no font file at all", async () => {
    const bytes = await stampExhibitLabelOnPdf(await pdfOf([{}]), options());
    expect(await fontFileSizes(bytes)).toEqual([]);
  });

  // "EXHIBIT 甲1" once read "EXHIBIT": the bold font has no 甲 and the library dropped it.
  it("sets a heading the bold font cannot show in the regular font, intact and as a subset", async () => {
    const bytes = await stampExhibitLabelOnPdf(await pdfOf([{}]), options({ heading: "EXHIBIT 甲1" }));
    expect((await pageTexts(bytes))[0]).toContain("EXHIBIT 甲1");
    expect(pdfWordBoxes(bytes).map((w) => w.text)).toContain("甲1");
    const sizes = await fontFileSizes(bytes);
    expect(sizes).toHaveLength(1);
    expect(sizes[0]).toBeLessThan(100_000);
  });

  it("sets a Greek heading in the bold served font and a Greek case name in the regular one", async () => {
    const greek = await stampExhibitLabelOnPdf(await pdfOf([{}]), options({ heading: "EXHIBIT Ω", caption: "Παπαδόπουλος" }));
    expect((await pageTexts(greek))[0]).toContain("EXHIBIT Ω");
    expect((await pageTexts(greek))[0]).toContain("Παπαδόπουλος");
    expect(await fontFileSizes(greek)).toHaveLength(2);
    const latinHeading = await stampExhibitLabelOnPdf(await pdfOf([{}]), options({ caption: "Παπαδόπουλος" }));
    expect(await fontFileSizes(latinHeading)).toHaveLength(1);
  });

  // The party went into capitals after the font was chosen: "µ" became Greek "Μ", which the
  // standard font cannot write, and the library threw.
  it("capitalises the party before choosing its font", async () => {
    const bytes = await stampExhibitLabelOnPdf(await pdfOf([{}]), options({ kicker: "µ Labs" }));
    expect((await pageTexts(bytes))[0]).toContain("Μ LABS");
  });

  it("refuses text that no font can show, in a sentence", async () => {
    const failure = await stampExhibitLabelOnPdf(await pdfOf([{}]), options({ caption: "Case 𓀀" })).catch((error) => error);
    expect(refusal(failure)).toBe('The text "Case 𓀀" has characters that cannot be shown in a PDF here. Remove them, then try again.');
  });

  it("gives the same bytes for the same exhibit", async () => {
    const source = await pdfOf([{}, {}]);
    const texts = { heading: "EXHIBIT 甲1", everyPage: true };
    const first = await stampExhibitLabelOnPdf(source, options(texts));
    const second = await stampExhibitLabelOnPdf(source, options(texts));
    expect(await sha256Hex(first)).toBe(await sha256Hex(second));
    const doc = await PDFDocument.load(first, { updateMetadata: false });
    expect(doc.getProducer()).toBe("Calvenmark Tessivane");
    expect(doc.getCreationDate()?.toISOString()).toBe("2000-01-01T00:00:00.000Z");
    expect(doc.getTitle()).toBe("EXHIBIT 甲1");
  });
});

describe("building a document exhibit", () => {
  const assignment = (extra: Partial<ExhibitPdfAssignment> = {}): ExhibitPdfAssignment => ({
    designation: "12",
    party: "Plaintiff",
    caseName: "Whitfield v. Corran",
    caseNumber: "No. 24-CV-0193",
    placement: "top-right",
    color: "teal",
    pageStart: 2,
    pageEnd: 3,
    ...extra,
  });
  const pdfRequest = async (extra: Partial<ExhibitPdfRequest> = {}, pages = 4): Promise<ExhibitPdfRequest> => {
    const bytes = await pdfOf(Array.from({ length: pages }, () => ({})), "Page");
    return {
      source: { id: "src-a", fileName: "lease.pdf", pageCount: pages, printable: { kind: "pdf", fileName: "lease.pdf", origin: "pdf", pdf: { bytes, pageCount: pages } } },
      assignment: assignment(),
      ...extra,
    };
  };

  it("runs as the worker's buildExhibitPdf operation", async () => {
    const { reply } = await answerProcessingRequest(processingOperations, { operation: "buildExhibitPdf", args: [await pdfRequest()] });
    expect(reply.ok).toBe(true);
    const bytes = (reply as { result: Uint8Array }).result;
    expect((await PDFDocument.load(bytes)).getPageCount()).toBe(2);
    expect(pdfWordBoxes(bytes).filter((w) => w.text === "EXHIBIT").map((w) => w.page)).toEqual([1]);
    expect(qpdfCheckProblem(bytes)).toBeNull();
  });

  // Copied one page at a time, 20 pages sharing one letterhead image carried 20 copies of it.
  it("copies pages that share an image with one copy of the image", async () => {
    const doc = await PDFDocument.create();
    const noise = new Uint8Array(200_000).map((_, i) => (i * 7919) % 251);
    const image = doc.context.register(
      doc.context.stream(noise, { Type: "XObject", Subtype: "Image", Width: 400, Height: 500, ColorSpace: "DeviceGray", BitsPerComponent: 8 }),
    );
    for (let i = 0; i < 20; i++) {
      const page = doc.addPage([612, 792]);
      page.node.setXObject(PDFName.of("Im0"), image);
      page.pushOperators(...[]);
      const content = doc.context.register(doc.context.stream("q 400 0 0 500 100 100 cm /Im0 Do Q"));
      page.node.set(PDFName.of("Contents"), content);
    }
    const bytes = await doc.save();
    const request = await pdfRequest({ assignment: assignment({ pageStart: 1, pageEnd: 20, labelEveryPage: true }) });
    request.source = { ...request.source, pageCount: 20, printable: { kind: "pdf", fileName: "letterhead.pdf", origin: "pdf", pdf: { bytes, pageCount: 20 } } };
    const built = await buildExhibitPdf(request);
    expect(built.length).toBeLessThan(2 * noise.length);
    expect(pdfWordBoxes(built).filter((w) => w.text === "EXHIBIT")).toHaveLength(20);
  });

  it.each<[string, (r: ExhibitPdfRequest) => ExhibitPdfRequest, string]>([
    ["no printable copy", (r) => ({ ...r, source: { ...r.source, printable: null } }), "That file has no printable copy to label."],
    ["a reversed range", (r) => ({ ...r, assignment: { ...r.assignment, pageStart: 3, pageEnd: 2 } }), "Enter a valid page range for the exhibit copy."],
    ["pages past the end", (r) => ({ ...r, assignment: { ...r.assignment, pageEnd: 9 } }), "Use page numbers from 1 to 4."],
    ["too many pages", (r) => ({ ...r, source: { ...r.source, pageCount: 2001 } }), "That file has too many pages to copy."],
    [
      "an image asked for page 2",
      (r) => ({ ...r, source: { ...r.source, printable: { kind: "image", fileName: "p.png", origin: "image", image: { bytes: new Uint8Array(8), format: "png", width: 1, height: 1 } } } }),
      "That image is one page.",
    ],
  ])("refuses %s", async (_name, change, message) => {
    const failure = await buildExhibitPdf(change(await pdfRequest())).catch((error) => error);
    expect(failure).toBeInstanceOf(ExhibitError);
    expect(refusal(failure)).toBe(message);
  });

  it.each([
    [100, 50, "1 0 0 1 256 371 cm\n1 0 0 1 0 0 cm\n100 0 0 50 0 0 cm"],
    [2000, 1000, "1 0 0 1 36 261 cm\n1 0 0 1 0 0 cm\n540 0 0 270 0 0 cm"],
  ])("puts a %i by %i picture on a Letter page, never enlarged, in the middle", async (width, height, placed) => {
    const bytes = new Uint8Array(await sharp({ create: { width, height, channels: 3, background: "#808080" } }).png().toBuffer());
    const request = await pdfRequest({ assignment: assignment({ pageStart: 1, pageEnd: 1 }) });
    request.source = { ...request.source, pageCount: 1, printable: { kind: "image", fileName: "photo.png", origin: "image", image: { bytes, format: "png", width, height } } };
    const built = await buildExhibitPdf(request);
    const page = (await PDFDocument.load(built)).getPage(0);
    expect(page.getSize()).toEqual({ width: 612, height: 792 });
    const drawing = (page.node.Contents() as PDFArray)
      .asArray()
      .map((ref) => new TextDecoder("latin1").decode(streamBytesForReading(page.doc.context.lookup(ref) as PDFRawStream)))
      .join("\n");
    expect(drawing).toContain(placed);
    expect(pdfWordBoxes(built).map((w) => w.text)).toContain("EXHIBIT");
  });

  it("takes the pages of a carried stamped copy, and refuses one without them", async () => {
    const stampedPdf = await pdfOf([{}, {}, {}], "Stamped");
    const bytes = await buildExhibitPdf(await pdfRequest({ carried: { stampedPdf } }));
    expect((await pageTexts(bytes)).every((text) => text.includes("Stamped"))).toBe(true);
    const short = await buildExhibitPdf(await pdfRequest({ carried: { stampedPdf }, assignment: assignment({ pageEnd: 4 }) })).catch((e) => e);
    expect(refusal(short)).toBe("The stamped file does not have the exhibit's pages.");
  });

  it("draws each carried Bates label on the copy of its source page before the sticker", async () => {
    const drawn: [string, number, number][] = [];
    const marker: CopiedPageBatesMarker = (page, _from, entry, number, _settings, font) => {
      drawn.push([entry.batesLabel, entry.sourcePage, number]);
      page.drawText(entry.batesLabel, { x: 300, y: 10, size: 10, font });
    };
    {
      const pages = [
        { sourcePage: 2, batesLabel: "ABC0002" },
        { sourcePage: 3, batesLabel: "ABC0003" },
      ];
      const bytes = await buildExhibitPdf(await pdfRequest({ carried: { bates: { settings: {}, pages } } }), marker);
      expect(drawn).toEqual([
        ["ABC0002", 2, 1],
        ["ABC0003", 3, 2],
      ]);
      expect(pdfWordBoxes(bytes).filter((w) => w.text.startsWith("ABC")).map((w) => [w.page, w.text])).toEqual([
        [1, "ABC0002"],
        [2, "ABC0003"],
      ]);
    }
  });

  it("keeps the full size for an exhibit saved before sizes existed", () => {
    expect(exhibitLabelSizeOf({})).toBe<ExhibitLabelSize>("large");
    expect(exhibitLabelSizeOf({ labelSize: "small" })).toBe("small");
    expect(exhibitLabelSizeOf({ labelSize: "huge" })).toBe("large");
  });
});
