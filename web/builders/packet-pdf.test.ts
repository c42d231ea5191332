import { PDFDocument, PDFName, PDFRawStream, PDFString } from "pdf-lib";
import sharp from "sharp";
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildStampPdfResult, emptyStampFields } from "@/engine";
import { DEFAULT_BATES_SETTINGS } from "./bates";
import { ANNOTATION_CROSSES_MESSAGE } from "./bates-marks";
import { builderProcessingOperations } from "./processing-operations";
import {
  PACKET_FILE_NOT_PRINTABLE_MESSAGE,
  PACKET_RECORD_MISSING_MESSAGE,
  buildPacketExportArtifacts,
  describePacketBuildError,
  type BuildRecord,
  type BuildSource,
} from "./packet-pdf";
import { labeledPacketPages, type Packet, type PacketItem } from "./packets";
import { corpusPdf, fontFiles, outlineEntries, qpdfCheck, testFontBytes, textPages, wordOn } from "./pdf-tools.test-support";

vi.setConfig({ testTimeout: 60_000 });
afterEach(() => vi.restoreAllMocks());

function pdfSource(id: string, fileName: string, bytes: Uint8Array, pageCount: number): BuildSource {
  return { id, fileName, pageCount, printable: { kind: "pdf", pdf: { bytes, pageCount } }, original: { sha256: id.padEnd(64, "0") } };
}

// Read from the corpus when a test first needs them, so a missing corpus skips the tests.
function corpusSource(id: string, fileName: string, pageCount: number): BuildSource {
  let bytes: Uint8Array | undefined;
  const pdf = { pageCount, get bytes() { return (bytes ??= corpusPdf(fileName)); } };
  return { id, fileName, pageCount, printable: { kind: "pdf", pdf }, original: { sha256: id.padEnd(64, "0") } };
}

const trace = corpusSource("src-trace", "tracemonkey.pdf", 14);
const turned = corpusSource("src-rot", "rotation.pdf", 2);
const rows = (...items: [string, string, number, number][]): PacketItem[] =>
  items.map(([id, sourceId, start, end]) => ({ id, kind: "source-pages", sourceId, start, end }));

function batesPacket(items: PacketItem[], over: Partial<Packet> = {}): Packet {
  return {
    items,
    exportMode: "bates",
    workMode: "bates",
    indexPlacement: "inside",
    numberGeneratedPages: "skip",
    bates: { ...DEFAULT_BATES_SETTINGS, prefix: "ABC " },
    ...over,
  };
}

async function stampedRecord(): Promise<BuildRecord> {
  const bytes = corpusPdf("rotation.pdf");
  const { pdfBytes } = await buildStampPdfResult({
    id: "REC-2026-04-08-001",
    fields: { ...emptyStampFields("2026-04-08"), who: "Dana Whitfield", what: "Lease" },
    source: { kind: "pdf", fileName: "rotation.pdf", pdf: { bytes, pageCount: 2 } },
    fontBytes: testFontBytes,
  });
  return {
    id: "REC-2026-04-08-001",
    sourceId: "src-rot",
    sourceName: "rotation.pdf",
    kind: "pdf",
    pdfBytes,
    sourcePayload: { pdf: { bytes, pageCount: 2 } },
  };
}

describe("a whole packet", () => {
  it("draws the index, copies, labels and outlines every page in one save, reading each file once", async () => {
    const record = await stampedRecord();
    const packet = batesPacket(
      [...rows(["r1", trace.id, 1, 3]), { id: "r2", kind: "record", recordId: record.id }, ...rows(["r3", turned.id, 2, 2], ["r4", trace.id, 14, 14])],
      { exportMode: "both", includeStampCovers: true },
    );
    const pages = labeledPacketPages(packet, [record], [trace, turned]);
    const loads = vi.spyOn(PDFDocument, "load");
    const saves = vi.spyOn(PDFDocument.prototype, "save");
    const built = await buildPacketExportArtifacts(packet, [record], [trace, turned], testFontBytes, pages);

    // tracemonkey.pdf (used twice), rotation.pdf and the stamped record: each parsed once; the
    // packet is saved once, never reloaded.
    expect(loads).toHaveBeenCalledTimes(3);
    expect(saves).toHaveBeenCalledTimes(1);
    loads.mockRestore();
    expect(built.pageCount).toBe(9);
    expect(built.companionIndexBytes).toBeUndefined();
    const document = await PDFDocument.load(built.pdfBytes);
    expect(document.getTitle()).toBe("Packet");
    expect(document.getPageCount()).toBe(9);
    expect(outlineEntries(document)).toEqual([
      { title: "Index", page: 1 },
      { title: "tracemonkey.pdf pp. 1\u20133", page: 2 },
      { title: "REC-2026-04-08-001 \u00b7 rotation.pdf \u00b7 3 pages", page: 5 },
      { title: "rotation.pdf p.2", page: 8 },
      { title: "tracemonkey.pdf p.14", page: 9 },
    ]);
    // The index's two fonts, and those the record's cover brings along: all of them subsets.
    const fonts = fontFiles(document);
    expect(fonts.filter((f) => /^(WenQuanYiMicroHei|NotoSans-Bold)-/.test(f.name)).length).toBeGreaterThanOrEqual(2);
    for (const font of fonts) expect(font.size).toBeLessThan(100_000);

    const seen = textPages(built.pdfBytes);
    expect(seen[0]!.words.map((w) => w.text).join(" ")).toContain("PACKET INDEX");
    // Generated pages take no number here: the index keeps its Letter size, the rest grow a band.
    expect(document.getPage(0).getHeight()).toBe(792);
    expect(document.getPage(1).getHeight()).toBe(826);
    // The cover is a generated page too, so it goes unnumbered and the run continues after it.
    const numbers = seen.slice(1).map((page) => page.words.slice(-1)[0]?.text ?? "");
    expect(numbers.map((n) => (/^\d{4}$/.test(n) ? n : null))).toEqual(["0001", "0002", "0003", null, "0004", "0005", "0006", "0007"]);
    // The record's cover comes from its stamped PDF.
    expect(seen[4]!.words.map((w) => w.text).join(" ")).toContain("REC-2026-04-08-001");
    expect(qpdfCheck(built.pdfBytes)).toContain("No syntax or stream encoding errors");
  });

  it("is in the worker's operation table, and makes a companion index when asked", async () => {
    expect(builderProcessingOperations.buildPacketExportArtifacts).toBe(buildPacketExportArtifacts);
    const packet = batesPacket(rows(["r1", turned.id, 1, 2]), { indexPlacement: "companion" });
    const pages = labeledPacketPages(packet, [], [turned]);
    const built = await buildPacketExportArtifacts(packet, [], [turned], testFontBytes, pages);
    expect(built.pageCount).toBe(2);
    const index = await PDFDocument.load(built.companionIndexBytes!);
    expect(index.getTitle()).toBe("Packet index");
    expect(textPages(built.companionIndexBytes!)[0]!.words.map((w) => w.text).join(" ")).toContain("ABC 0001 rotation.pdf pp. 1\u20132");
  });

  it("works out the index lines once, however many index pages it draws", async () => {
    // Each working-out of the lines walks the packet's rows once; count the walks.
    const readsOfRows = async (count: number) => {
      const items = rows(...Array.from({ length: count }, (_, i): [string, string, number, number] => [`r${i}`, turned.id, 1, 1]));
      let reads = 0;
      const packet = batesPacket(items);
      Object.defineProperty(packet, "items", { get: () => (reads++, items) });
      const pages = labeledPacketPages(packet, [], [turned]);
      reads = 0;
      await buildPacketExportArtifacts(packet, [], [turned], testFontBytes, pages);
      return reads;
    };
    expect(await readsOfRows(36)).toBe(await readsOfRows(12));
  });

  it("labels its index pages too when generated pages take numbers", async () => {
    const packet = batesPacket(rows(["r1", turned.id, 1, 2]), { numberGeneratedPages: "number" });
    const built = await buildPacketExportArtifacts(packet, [], [turned], testFontBytes, labeledPacketPages(packet, [], [turned]));
    const document = await PDFDocument.load(built.pdfBytes);
    expect(document.getPage(0).getHeight()).toBe(826);
    expect(textPages(built.pdfBytes).map((page) => page.words.slice(-1)[0]?.text)).toEqual(["0001", "0002", "0003"]);
  });

  it("copies a page used twice twice and labels each copy", async () => {
    const packet = batesPacket(rows(["r1", turned.id, 1, 1], ["r2", turned.id, 1, 1]), { indexPlacement: "none" });
    const built = await buildPacketExportArtifacts(packet, [], [turned], testFontBytes, labeledPacketPages(packet, [], [turned]));
    const document = await PDFDocument.load(built.pdfBytes);
    expect(document.getPage(0).ref).not.toEqual(document.getPage(1).ref);
    expect(textPages(built.pdfBytes).map((page) => page.words.slice(-1)[0]?.text)).toEqual(["0001", "0002"]);
  });

  it("draws a picture on a paper page of its own, letterboxed, and labels it", async () => {
    const png = new Uint8Array(await sharp({ create: { width: 1000, height: 500, channels: 3, background: { r: 30, g: 30, b: 30 } } }).png().toBuffer());
    const photo: BuildSource = { id: "src-photo", fileName: "photo.png", pageCount: 1, printable: { kind: "image", image: { bytes: png, format: "png", width: 1000, height: 500 } } };
    const packet = batesPacket(rows(["r1", photo.id, 1, 1]), { indexPlacement: "none" });
    const built = await buildPacketExportArtifacts(packet, [], [photo], testFontBytes, labeledPacketPages(packet, [], [photo]));
    const page = (await PDFDocument.load(built.pdfBytes)).getPage(0);
    expect([page.getWidth(), page.getHeight()]).toEqual([612, 826]);
    expect(wordOn(textPages(built.pdfBytes)[0], "0001").xMax).toBeCloseTo(600, 0);
  });
});

describe("a refused page", () => {
  async function withCrossingAnnotation(): Promise<Uint8Array> {
    const document = await PDFDocument.create();
    document.addPage([612, 792]);
    const page = document.addPage([612, 792]);
    const annot = document.context.register(
      document.context.obj({ Type: "Annot", Subtype: "Square", Rect: [580, 700, 640, 760], NM: PDFString.of("across") }),
    );
    page.node.set(PDFName.of("Annots"), document.context.obj([annot]));
    return document.save();
  }

  async function withUnreadableDrawing(): Promise<Uint8Array> {
    const document = await PDFDocument.create();
    const page = document.addPage([612, 792]);
    const broken = PDFRawStream.of(document.context.obj({ Filter: "FlateDecode" }) as never, new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]));
    page.node.set(PDFName.of("Contents"), document.context.register(broken));
    return document.save();
  }

  it.each([
    ["an annotation across its edge", withCrossingAnnotation, 2, `lease.pdf, page 2: ${ANNOTATION_CROSSES_MESSAGE}`],
    [
      "a drawing that cannot be read",
      withUnreadableDrawing,
      1,
      "lease.pdf, page 1: A page of this PDF could not be read, so nothing was saved. Print the file to PDF from another app, then use the printout.",
    ],
  ])("with %s names the file and the page", async (_, make, pageCount, message) => {
    const lease = pdfSource("src-lease", "lease.pdf", await make(), pageCount);
    const packet = batesPacket(rows(["r1", lease.id, 1, pageCount]), { indexPlacement: "none" });
    await expect(buildPacketExportArtifacts(packet, [], [lease], testFontBytes, labeledPacketPages(packet, [], [lease]))).rejects.toThrow(message);
  });

  const photo: BuildSource = { id: "src-photo", fileName: "photo.png", pageCount: 1, printable: { kind: "image", image: { bytes: new Uint8Array(8), format: "png" } } };
  const bare: BuildSource = { id: "src-bare", fileName: "bare.pdf", pageCount: 3 };
  const odd: BuildSource = { id: "src-odd", fileName: "odd.bin", pageCount: 3, printable: { kind: "other" } };
  it.each<[string, Packet, BuildSource[], string]>([
    ["an empty Bates packet", batesPacket([]), [], "This packet is empty. Drop files first."],
    ["an empty record packet", { items: [] }, [], "This packet is empty. Add records or unmarked pages first."],
    ["a missing record", batesPacket([{ id: "r1", kind: "record", recordId: "REC-gone" }]), [], PACKET_RECORD_MISSING_MESSAGE],
    ["pages past the file's end", batesPacket(rows(["r1", turned.id, 2, 3])), [turned], "rotation.pdf pages 2\u20133 are not in the printable file."],
    ["a picture's second page", batesPacket(rows(["r1", photo.id, 2, 2])), [photo], "photo.png is one unmarked page."],
    ["a file without a printable copy", batesPacket(rows(["r1", bare.id, 1, 1])), [bare], PACKET_FILE_NOT_PRINTABLE_MESSAGE],
    ["a printable copy of no known kind", batesPacket(rows(["r1", odd.id, 1, 1])), [odd], "odd.bin has no printable pages."],
  ])("%s is refused in its own sentence", async (_, packet, sources, message) => {
    const pages = packet.items.length ? labeledPacketPages(packet, [], sources, { desktop: true }) : [];
    await expect(buildPacketExportArtifacts(packet, [], sources, testFontBytes, pages)).rejects.toThrow(message);
  });

  it("is described for the user", () => {
    expect(describePacketBuildError(new Error("Can't embed page with missing Contents"))).toBe(
      "One imported PDF has a page this app cannot copy for Bates numbering. Print that file to PDF from another app, then import the printout.",
    );
    expect(describePacketBuildError(new Error("  "))).toBe("The packet PDF could not be built.");
    expect(describePacketBuildError("thrown text")).toBe("The packet PDF could not be built.");
  });
});
