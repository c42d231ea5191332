import { PDFArray, PDFDict, PDFDocument, PDFName, PDFRawStream, PDFStream } from "pdf-lib";
import { describe, expect, it } from "vitest";
import {
  STRAY_PAGES_MESSAGE,
  assertNoStrayPages,
  copySanitizedPages,
  flattenAnnotationsUnder,
  rotatedTextRect,
  sanitizePdfPage,
  sealPageForMarks,
  streamBytesForReading,
} from "./pdf-pages";
import { loadPdfForReading } from "./pdf-reading";
import { handWrittenPdf, onePagePdf, streamObject } from "./pdf-test-support";
import { corpusBytes, corpusFiles } from "./corpus-test-support";

const latin1 = (bytes: Uint8Array) => Array.from(bytes, (b) => String.fromCharCode(b)).join("");
const N = PDFName.of;

function pageDict(doc: PDFDocument, index = 0): PDFDict {
  return doc.getPage(index).node;
}

function annotationsOf(doc: PDFDocument, index = 0): PDFDict[] {
  const annots = pageDict(doc, index).lookup(N("Annots"));
  return annots instanceof PDFArray ? annots.asArray().map((a) => doc.context.lookup(a) as PDFDict) : [];
}

async function copied(bytes: Uint8Array, indices?: number[]): Promise<PDFDocument> {
  const target = await PDFDocument.create();
  await copySanitizedPages(target, bytes, indices ?? null, "open failed", "range failed");
  assertNoStrayPages(target);
  return PDFDocument.load(await target.save());
}

/** Page objects of a saved file, counted over every indirect object, not just the page tree. */
async function pageObjectCount(bytes: Uint8Array): Promise<number> {
  const doc = await PDFDocument.load(bytes);
  let pages = 0;
  for (const [, object] of doc.context.enumerateIndirectObjects()) {
    if (object instanceof PDFDict && object.lookup(N("Type")) === N("Page")) pages++;
  }
  return pages;
}

describe("sanitising pages", () => {
  it("keeps only the resources the drawing uses", async () => {
    const fonts = Array.from({ length: 40 }, (_, i) => `/F${i} 4 0 R`).join(" ");
    const pdf = onePagePdf("BT /F7 12 Tf 72 700 Td (Alpha) Tj ET", `<< /Font << ${fonts} >> /XObject << /Unused 4 0 R >> /ProcSet [/PDF /Text] >>`, [
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]);
    const doc = await copied(pdf);
    const resources = pageDict(doc).lookup(N("Resources"), PDFDict);
    expect(resources.lookup(N("Font"), PDFDict).keys().map((k) => k.decodeText())).toEqual(["F7"]);
    expect(resources.has(N("XObject"))).toBe(false);
    expect(resources.has(N("ProcSet"))).toBe(true);
  });

  it("takes links' actions, drops attachments, and drags no page in through an annotation", async () => {
    const pdf = handWrittenPdf([
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R 7 0 R] /AA << /O 8 0 R >> /Contents 9 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R >>",
      "<< /Type /Annot /Subtype /Link /Rect [10 10 100 30] /A << /S /URI /URI (https://example.com) >> /AP << /N 10 0 R >> /P 4 0 R >>",
      "<< /Type /Annot /Subtype /FileAttachment /Rect [10 40 30 60] /FS 8 0 R >>",
      "<< /Type /Annot /Subtype /Text /Rect [10 70 30 90] /Dest [4 0 R /Fit] /Popup 11 0 R /Extra [4 0 R] /Contents (note) >>",
      "<< /S /JavaScript /JS (app.alert(1)) >>",
      streamObject("", "0 0 m 10 10 l S"),
      streamObject("/Type /XObject /Subtype /Form /BBox [0 0 90 20]", "0 0 90 20 re f"),
      "<< /Type /Annot /Subtype /Popup /Rect [0 0 1 1] /Parent 7 0 R >>",
    ]);
    const target = await PDFDocument.create();
    await copySanitizedPages(target, pdf, [0], "open failed");
    assertNoStrayPages(target);
    const saved = await target.save();
    expect(await pageObjectCount(saved)).toBe(1);
    const doc = await PDFDocument.load(saved);
    expect(pageDict(doc).has(N("AA"))).toBe(false);
    const [link, text, ...rest] = annotationsOf(doc);
    expect(rest).toHaveLength(0);
    expect(link!.lookup(N("Subtype"))).toBe(N("Link"));
    expect(link!.has(N("A"))).toBe(false);
    expect(link!.has(N("P"))).toBe(false);
    expect(link!.has(N("Rect"))).toBe(true);
    expect(link!.lookup(N("AP"), PDFDict).lookup(N("N"))).toBeInstanceOf(PDFStream);
    expect(text!.keys().map((k) => k.decodeText()).sort()).toEqual(["Contents", "Rect", "Subtype", "Type"]);
  });

  it("gives a page whose resources are no dictionary an empty one", async () => {
    const doc = await copied(onePagePdf("0 0 10 10 re f", "[1 2]"));
    expect(pageDict(doc).lookup(N("Resources"), PDFDict).entries()).toHaveLength(0);
  });

  it("refuses a document holding a page beyond its page tree", async () => {
    const doc = await PDFDocument.create();
    doc.addPage();
    doc.context.register(doc.context.obj({ Type: "Page", MediaBox: [0, 0, 10, 10] }));
    expect(() => assertNoStrayPages(doc)).toThrow(STRAY_PAGES_MESSAGE);
  });

  it("counts a marked-content property list that says it is a page as no page, but not the pages it drags in", async () => {
    const twoPages = (propertyList: string) =>
      handWrittenPdf([
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Properties << /MC0 5 0 R >> >> /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
        propertyList,
        streamObject("", "/OC /MC0 BDC 0 0 m 10 10 l S EMC"),
      ]);
    const alone = await PDFDocument.create();
    await copySanitizedPages(alone, twoPages("<< /Type /Page /Name (Layer 1) >>"), [0], "open failed");
    expect(() => assertNoStrayPages(alone)).not.toThrow();
    // A property list that names a page of the file drags that page in.
    const dragging = await PDFDocument.create();
    await copySanitizedPages(dragging, twoPages("<< /Type /Page /Holds 4 0 R >>"), [0], "open failed");
    expect(() => assertNoStrayPages(dragging)).toThrow(STRAY_PAGES_MESSAGE);
  });

  it("ends on Type 3 fonts and patterns that name each other", async () => {
    const type3 = (resources: string) =>
      `<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] /CharProcs << /a 7 0 R >> ` +
      `/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [10] ${resources} >>`;
    const pdf = onePagePdf("BT /F1 12 Tf (a) Tj ET /P sh", "<< /Font << /F1 4 0 R >> /Pattern << /P 6 0 R >> >>", [
      type3("/Resources << /Font << /F2 5 0 R >> /Pattern << /P 6 0 R >> >>"),
      type3("/Resources << /Font << /F1 4 0 R >> >>"),
      streamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << /Font << /F1 4 0 R >> /Pattern << /P 6 0 R >> >>", "BT /F1 1 Tf (a) Tj ET /P sh"),
      streamObject("", "0 0 10 10 re f /F2 1 Tf /P sh"),
    ]);
    const doc = await copied(pdf);
    expect(doc.getPageCount()).toBe(1);
    const corpus = corpusBytes("pdf/ContentStreamCycleType3insideType3.pdf");
    expect((await copied(corpus)).getPageCount()).toBeGreaterThan(0);
  });

  it("keeps a highlight's appearance", async () => {
    const bytes = corpusBytes("pdf/annotation-highlight.pdf");
    const doc = await copied(bytes);
    const highlights = doc.getPages().flatMap((_, i) => annotationsOf(doc, i)).filter((a) => a.lookup(N("Subtype")) === N("Highlight"));
    expect(highlights.length).toBeGreaterThan(0);
    for (const h of highlights) expect(h.lookup(N("AP"))).toBeInstanceOf(PDFDict);
  });

  // Every corpus file the library opens gives copies of exactly the pages asked for.
  it.each(corpusFiles("pdf", ".pdf"))("%s copies only the pages asked for", async (name) => {
    const bytes = corpusBytes(`pdf/${name}`);
    let count: number;
    try {
      count = (await loadPdfForReading(bytes)).getPageCount();
    } catch {
      return; // the library cannot read it: intake refuses it already
    }
    if (count === 0) return;
    const asked = count > 1 ? [count - 1, 0] : [0];
    const target = await PDFDocument.create();
    try {
      await copySanitizedPages(target, bytes, asked, "open failed");
    } catch (error) {
      // A page that cannot be read or is out of bounds is refused with a sentence, never half copied.
      expect((error as Error).message).toMatch(/\.$/);
      return;
    }
    assertNoStrayPages(target);
    const saved = await target.save();
    expect(await pageObjectCount(saved)).toBe(asked.length);
    const reread = await PDFDocument.load(saved);
    expect(reread.getPageCount()).toBe(asked.length);
    for (let i = 0; i < reread.getPageCount(); i++) {
      for (const a of annotationsOf(reread, i)) for (const key of ["A", "AA", "P", "Dest", "Parent"]) expect(a.has(N(key))).toBe(false);
    }
  });
});

describe("sealing pages", () => {
  it("encloses a balanced drawing in q and Q", async () => {
    const doc = await loadPdfForReading(onePagePdf("q 2 0 0 2 0 0 cm 0 0 10 10 re f Q"));
    const page = doc.getPage(0);
    sealPageForMarks(page);
    const contents = page.node.Contents() as PDFArray;
    const texts = contents.asArray().map((ref) => latin1(streamBytesForReading(doc.context.lookup(ref) as PDFStream)));
    expect(texts).toEqual(["q", "q 2 0 0 2 0 0 cm 0 0 10 10 re f Q", "Q"]);
  });

  it("moves an unbalanced drawing into a form and drops its old stream", async () => {
    const doc = await loadPdfForReading(onePagePdf("0 0 10 10 re f Q Q UNIQUEMARKER"));
    const page = doc.getPage(0);
    sealPageForMarks(page);
    page.drawRectangle({ x: 0, y: 0, width: 5, height: 5 });
    const saved = await doc.save({ useObjectStreams: false });
    const reread = await PDFDocument.load(saved);
    const xobjects = pageDict(reread).lookup(N("Resources"), PDFDict).lookup(N("XObject"), PDFDict);
    const form = xobjects.lookup(N("TVNSealedPage"), PDFStream);
    expect(latin1(streamBytesForReading(form))).toContain("UNIQUEMARKER");
    // The raw marker survived only inside the compressed form.
    expect(latin1(saved)).not.toContain("UNIQUEMARKER");
    const first = reread.context.lookup((reread.getPage(0).node.Contents() as PDFArray).get(0)) as PDFRawStream;
    expect(latin1(streamBytesForReading(first))).toBe("q /TVNSealedPage Do Q");
  });

  it("draws visible annotations under a mark into the page and drops hidden ones", async () => {
    const pdf = onePagePdf("", "<< >>", [
      "[5 0 R 6 0 R 7 0 R]",
      "<< /Type /Annot /Subtype /Square /Rect [10 10 60 60] /AP << /N 8 0 R >> >>",
      "<< /Type /Annot /Subtype /Square /Rect [10 10 60 60] /F 2 /AP << /N 8 0 R >> >>",
      "<< /Type /Annot /Subtype /Square /Rect [300 300 320 320] /AP << /N 8 0 R >> >>",
      streamObject("/BBox [0 0 5 5]", "0 0 5 5 re f"),
    ]);
    const withAnnots = latin1(pdf).replace("/Contents 9 0 R", "/Annots 4 0 R /Contents 9 0 R");
    const doc = await loadPdfForReading(Uint8Array.from(withAnnots, (c) => c.charCodeAt(0)));
    const page = doc.getPage(0);
    flattenAnnotationsUnder(page, [{ x: 0, y: 0, width: 50, height: 50 }]);
    const left = annotationsOf(doc);
    expect(left.map((a) => a.lookup(N("Rect"), PDFArray).toString())).toEqual(["[ 300 300 320 320 ]"]);
    const xobjects = page.node.Resources()!.lookup(N("XObject"), PDFDict);
    const names = xobjects.keys().map((k) => k.decodeText());
    expect(names).toHaveLength(1);
    expect(names[0]).toMatch(/^TVNAnnot/);
    const drawing = (page.node.Contents() as PDFArray).asArray().map((r) => latin1(streamBytesForReading(doc.context.lookup(r) as PDFStream))).join("\n");
    expect(drawing).toContain(`10 0 0 10 10 10 cm`);
  });

  it("bounds rotated text lines", () => {
    expect(rotatedTextRect(100, 100, 40, 8, 0)).toEqual({ x: 100, y: 98, width: 40, height: 10 });
    const turned = rotatedTextRect(100, 100, 40, 8, 90);
    expect(turned).toEqual({ x: 92, y: 100, width: 10, height: 40 });
  });
});

describe("reading streams", () => {
  it("undoes a PNG predictor", async () => {
    // Two rows of 3 bytes, each "up"-filtered against the one before.
    const rows = Uint8Array.from([2, 1, 2, 3, 2, 1, 1, 1]);
    const { deflateSync } = await import("node:zlib");
    const pdf = onePagePdf(
      deflateSync(rows),
      "<< >>",
      [],
      "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 >>",
    );
    const doc = await loadPdfForReading(pdf);
    const stream = doc.context.lookup(pageDict(doc).get(N("Contents"))) as PDFStream;
    expect(Array.from(streamBytesForReading(stream))).toEqual([1, 2, 3, 2, 3, 4]);
  });
});
