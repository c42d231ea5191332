import { PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, PDFString, StandardFonts, degrees } from "pdf-lib";
import { describe, expect, it } from "vitest";
import { DEFAULT_BATES_SETTINGS, type BatesSettings } from "./bates";
import { ANNOTATION_CROSSES_MESSAGE, PACKET_PAGE_LIST_MESSAGE, stampBatesOnPdf } from "./bates-marks";
import { renderGray, textPages, wordOn } from "./pdf-tools.test-support";

const settings = (over: Partial<BatesSettings> = {}): BatesSettings => ({ ...DEFAULT_BATES_SETTINGS, prefix: "ABC ", ...over });

interface SourceShape {
  rotation?: number;
  crop?: [number, number, number, number];
}

/** A Letter page with the word "Marker" on it, turned and cropped as asked. */
async function sourcePdf({ rotation = 0, crop }: SourceShape): Promise<Uint8Array> {
  const document = await PDFDocument.create();
  const font = await document.embedFont(StandardFonts.Helvetica);
  const page = document.addPage([612, 792]);
  page.drawText("Marker", { x: 120, y: 400, size: 20, font });
  if (crop) page.setCropBox(...crop);
  page.setRotation(degrees(rotation));
  return document.save();
}

async function labelled(shape: SourceShape, over: Partial<BatesSettings> = {}): Promise<Uint8Array> {
  return stampBatesOnPdf(await sourcePdf(shape), [{ batesLabel: "ABC 0001" }], settings(over));
}

describe("a Bates label on a page", () => {
  it("adds a band under a Letter page and ends the label 12 points from its right and bottom edges", async () => {
    const out = await labelled({});
    const document = await PDFDocument.load(out);
    const page = document.getPage(0);
    expect([page.getWidth(), page.getHeight()]).toEqual([612, 826]);
    const [seen] = textPages(out);
    const label = wordOn(seen, "0001");
    expect(wordOn(seen, "ABC").xMin).toBeCloseTo(552, 0);
    expect(label.xMax).toBeCloseTo(600, 0);
    // Courier's descent reaches 1.6 points under the baseline at size 10.
    expect(826 - label.yMax).toBeGreaterThan(10);
    expect(826 - label.yMax).toBeLessThan(12);
  });

  // Every fit on every turn, with and without a crop box: the visible area appears whole and
  // unmoved (scaled and centred for "shrink"), the label reads at the reader's bottom right.
  const cases: [number, BatesSettings["contentFit"], [number, number, number, number] | undefined][] = [
    [0, "add-margin", undefined],
    [90, "add-margin", undefined],
    [180, "add-margin", [50, 60, 500, 640]],
    [270, "add-margin", undefined],
    [0, "shrink", [50, 60, 500, 640]],
    [90, "shrink", undefined],
    [180, "overlay", undefined],
    [270, "overlay", [50, 60, 500, 640]],
  ];
  it.each(cases)("turned %i degrees with %s and crop box %j", async (rotation, contentFit, crop) => {
    const source = await sourcePdf({ rotation, crop });
    const out = await stampBatesOnPdf(source, [{ batesLabel: "ABC 0001" }], settings({ contentFit }));
    const [before] = textPages(source);
    const [after] = textPages(out);
    const turned = rotation === 90 || rotation === 270;
    const seen = (p: typeof before) => (turned ? { w: p!.height, h: p!.width } : { w: p!.width, h: p!.height });
    const { w, h } = seen(before);
    const band = contentFit === "add-margin" ? 34 : 0;
    expect(seen(after).w).toBeCloseTo(w, 3);
    expect(seen(after).h).toBeCloseTo(h + band, 3);

    const page = (await PDFDocument.load(out)).getPage(0);
    expect(page.getRotation().angle).toBe(rotation);
    expect([page.getWidth(), page.getHeight()]).toEqual(turned ? [h + band, w] : [w, h + band]);
    expect(page.getCropBox()).toEqual(page.getMediaBox());

    const marker = wordOn(before, "Marker");
    const moved = wordOn(after, "Marker");
    if (contentFit === "shrink") {
      const k = (h - 34) / h;
      expect(moved.xMin).toBeCloseTo((w - w * k) / 2 + marker.xMin * k, 1);
      expect(moved.yMin).toBeCloseTo(marker.yMin * k, 1);
    } else {
      expect(moved.xMin).toBeCloseTo(marker.xMin, 1);
      expect(moved.yMin).toBeCloseTo(marker.yMin, 1);
    }
    const label = wordOn(after, "0001");
    expect(label.xMax).toBeCloseTo(w - 12, 0);
    expect(h + band - label.yMax).toBeGreaterThan(10);
    expect(h + band - label.yMax).toBeLessThan(12);
  });

  it("keeps a turned page's rotation and draws its label upright, as on an unturned page", async () => {
    const upright = renderGray(await labelled({}), 1);
    const turned = renderGray(await labelled({ rotation: 90 }), 1);
    expect([turned.width, turned.height]).toEqual([792, 646]);
    // The ink of the band under each page's drawing: the label alone.
    const inkBox = (picture: typeof upright) => {
      let [left, top, right, bottom] = [picture.width, picture.height, -1, -1];
      for (let y = picture.height - 34; y < picture.height; y++) {
        for (let x = 0; x < picture.width; x++) {
          if (picture.pixels[y * picture.width + x]! > 200) continue;
          [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
        }
      }
      return { left, top, right, bottom };
    };
    const a = inkBox(upright);
    const b = inkBox(turned);
    expect(b.right).toBeGreaterThan(turned.width - 16);
    expect(b.right - b.left).toBeGreaterThan(3 * (b.bottom - b.top));
    // Pixel for pixel the same picture of the label as on the upright page.
    let differing = 0;
    for (let y = 0; y <= a.bottom - a.top; y++) {
      for (let x = 0; x <= a.right - a.left; x++) {
        const p = upright.pixels[(a.top + y) * upright.width + a.left + x]!;
        const q = turned.pixels[(b.top + y) * turned.width + b.left + x]!;
        if (Math.abs(p - q) > 64) differing++;
      }
    }
    expect([b.right - b.left, b.bottom - b.top]).toEqual([a.right - a.left, a.bottom - a.top]);
    expect(differing).toBeLessThan(10);
  });

  it("refuses a label wider than the page less its margins, naming the output page", async () => {
    const source = await sourcePdf({});
    const long = settings({ prefix: "X".repeat(32), suffix: "Y".repeat(8), fontSize: 24 });
    const narrow = await PDFDocument.create();
    narrow.addPage([300, 400]);
    await expect(stampBatesOnPdf(await narrow.save(), [{ batesLabel: `${"X".repeat(32)}0001${"Y".repeat(8)}` }], long)).rejects.toThrow(
      `Bates label ${"X".repeat(32)}0001${"Y".repeat(8)} does not fit on output page 1. Use shorter prefix or suffix text, a smaller font, or a smaller margin, then retry the export.`,
    );
    await expect(stampBatesOnPdf(source, [{ batesLabel: "A" }, { batesLabel: "B" }], settings())).rejects.toThrow(PACKET_PAGE_LIST_MESSAGE);
    expect(await stampBatesOnPdf(source, [{ batesLabel: null }], settings())).toBe(source);
  });

  it("pulls a page place for a wide label back inside the content box", async () => {
    const source = await sourcePdf({});
    const placed = settings({ offsets: { "src-1:3": { x: 0.95, y: 0.5 } } });
    const out = await stampBatesOnPdf(source, [{ batesLabel: "ABC 0001", sourceId: "src-1", sourcePage: 3 }], placed);
    expect(wordOn(textPages(out)[0], "0001").xMax).toBeCloseTo(612, 0);
  });
});

// ---- Annotations --------------------------------------------------------------------------------

type AnnotSpec = { subtype: string; rect: number[]; flags?: number; name: string };

/** Page 1 plain; page 2 cropped to 0 0 612 792 of a larger media box, with these annotations. */
async function annotatedPdf(annots: AnnotSpec[]): Promise<Uint8Array> {
  const document = await PDFDocument.create();
  document.addPage([612, 792]);
  const page = document.addPage([700, 900]);
  page.setCropBox(0, 0, 612, 792);
  const context = document.context;
  const refs = annots.map((a) =>
    context.register(
      context.obj({ Type: "Annot", Subtype: a.subtype, Rect: a.rect, NM: PDFString.of(a.name), ...(a.flags ? { F: a.flags } : {}) }),
    ),
  );
  page.node.set(PDFName.of("Annots"), context.obj(refs));
  return document.save();
}

function annotationsOf(page: { node: PDFDict }): { name: string; rect: number[] }[] {
  const annots = page.node.lookup(PDFName.of("Annots"));
  if (!(annots instanceof PDFArray)) return [];
  return annots.asArray().map((_, i) => {
    const a = annots.lookup(i, PDFDict);
    const rect = a.lookup(PDFName.of("Rect"), PDFArray).asArray().map((n) => (n as PDFNumber).asNumber());
    return { name: a.lookup(PDFName.of("NM"), PDFString).decodeText(), rect };
  });
}

describe("annotations on a labelled page", () => {
  const entries = [{ batesLabel: "ABC 0001" }, { batesLabel: "ABC 0002" }];

  it("moves those inside, drops those outside the crop box, pop-ups and hidden ones on its edge", async () => {
    const pdf = await annotatedPdf([
      { subtype: "Square", rect: [100, 700, 200, 600], name: "inside reversed" },
      { subtype: "Square", rect: [100, 792, 200, 700], name: "touching the top, reversed" },
      { subtype: "Square", rect: [650, 850, 690, 890], name: "outside the crop box" },
      { subtype: "Popup", rect: [500, 700, 680, 850], name: "pop-up across the edge" },
      { subtype: "Text", rect: [590, 770, 640, 820], flags: 2, name: "hidden across the edge" },
    ]);
    const out = await PDFDocument.load(await stampBatesOnPdf(pdf, entries, settings()));
    // The drawing is raised by the 34-point band; the annotations with it, corners in order.
    expect(annotationsOf(out.getPage(1))).toEqual([
      { name: "inside reversed", rect: [100, 634, 200, 734] },
      { name: "touching the top, reversed", rect: [100, 734, 200, 826] },
    ]);
  });

  it.each([
    ["straddling the crop box's edge", [580, 700, 640, 760]],
    ["straddling it with corners reversed", [100, 800, 200, 700]],
  ])("refuses a visible annotation %s, naming the page", async (_, rect) => {
    const pdf = await annotatedPdf([{ subtype: "Square", rect, name: "across" }]);
    await expect(stampBatesOnPdf(pdf, entries, settings())).rejects.toThrow(ANNOTATION_CROSSES_MESSAGE);
  });
});
