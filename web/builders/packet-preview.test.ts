import { describe, expect, it } from "vitest";
import { DEFAULT_BATES_SETTINGS } from "./bates";
import type { CaseBatesRange } from "./bates-ledger";
import {
  clipPacketIndexLine,
  exportNumberingStart,
  letterboxImageCssPercent,
  letterboxImageOnPacketPage,
  packetAsPreviewed,
  packetIndexPageModel,
  packetPreviewPages,
  resolvePacketPreviewSource,
} from "./packet-preview";
import { labeledPacketPages, type Packet, type PacketItem, type PacketSource } from "./packets";
import { buildProductionPageMap, computeProductionPlanSignature, type ProductionRevision } from "./production-revisions";

const settings = { ...DEFAULT_BATES_SETTINGS, prefix: "AB " };
const sources: PacketSource[] = [
  { id: "src-a", fileName: "a.pdf", pageCount: 3, printable: { kind: "pdf" }, original: { sha256: "a".repeat(64) } },
  { id: "src-b", fileName: "b.pdf", pageCount: 2, printable: { kind: "pdf" }, original: { sha256: "b".repeat(64) } },
];
const production: Packet = {
  items: [
    { id: "r1", kind: "source-pages", sourceId: "src-a", start: 1, end: 3 },
    { id: "r2", kind: "source-pages", sourceId: "src-b", start: 1, end: 2 },
  ],
  includeIndex: false,
  exportMode: "bates",
  workMode: "bates",
  bates: settings,
};

function revisionOf(packet: Packet, rangeStart: number): ProductionRevision {
  const pages = labeledPacketPages({ ...packet, bates: { ...settings, start: rangeStart } }, [], sources);
  return {
    id: "rev-P-1",
    projectId: "P",
    revision: 1,
    batesSettings: { ...settings, start: rangeStart },
    rangeStart,
    rangeEnd: rangeStart + pages.length - 1,
    pageMap: buildProductionPageMap(pages, []),
    planSignature: computeProductionPlanSignature(packet, pages, sources, []),
  };
}

describe("the preview's start number", () => {
  const ledger = { series: [{ prefix: "AB ", suffix: "", nextNumber: 120 }], restoreReviewRequired: false };
  const latestRevision = revisionOf(production, 101);
  const first = (context: Parameters<typeof packetPreviewPages>[3]) =>
    packetPreviewPages(production, [], sources, { projectId: "P", ledger, latestRevision, continuation: "continue", ...context });

  it("starts an unchanged production at its revision's start, else at the next free number", () => {
    const reprint = first({});
    expect(reprint.unchanged).toBe(true);
    expect(reprint.pages[0]?.batesLabel).toBe("AB 0101");
    expect(first({ reprintChoice: "new-numbers" }).pages[0]?.batesLabel).toBe("AB 0120");
  });

  it("takes the case's next number when another project went further", () => {
    const caseBatesRanges: CaseBatesRange[] = [
      { projectId: "Q", projectName: "Other", seriesKey: "AB \u001f", prefix: "AB ", suffix: "", start: 1, end: 250 },
    ];
    expect(first({ reprintChoice: "new-numbers", caseBatesRanges }).pages[0]?.batesLabel).toBe("AB 0251");
  });

  it.each([
    ["reprint", { unchanged: true, continuation: "continue" }, { kind: "reprint", start: 101 }],
    ["reprint on a typed start equal to it", { unchanged: true, continuation: "new-series", packet: { batesStartOver: true } }, { kind: "reprint", start: 101 }],
    ["typed start", { unchanged: false, continuation: "continue", packet: { batesStartOver: true } }, { kind: "allocate", start: 7, continuation: "reviewed-start" }],
    ["another continuation", { unchanged: true, continuation: "reviewed-start" }, { kind: "allocate", start: 7, continuation: "reviewed-start" }],
    ["next free", { unchanged: false, continuation: "continue" }, { kind: "allocate", start: 120, continuation: "continue", minStart: 0 }],
  ] as const)("one rule for preview and export: %s", (_name, question, expected) => {
    expect(
      exportNumberingStart({
        settings: { ...settings, start: 7 },
        packet: {},
        latestRevision,
        ledger,
        ...question,
      }),
    ).toEqual(expected);
  });
});

describe("the packet as previewed", () => {
  it("fills an empty production with every printable source, in folder order", () => {
    const folders = { folders: [{ id: "fld-1" }], folderOf: { "src-b": "fld-1" } };
    const packet = packetAsPreviewed({ items: [], productionOrder: "by-folder" }, sources, folders, [], "discovery-production");
    expect(packet.items.map((item) => (item as { sourceId: string }).sourceId)).toEqual(["src-b", "src-a"]);
  });
});

describe("index pages", () => {
  const rows = (n: number): PacketItem[] =>
    Array.from({ length: n }, (_, i) => ({ id: `r${i + 1}`, kind: "source-pages", sourceId: "src-a", start: 1, end: 1 }));

  it("puts 12 lines on a page: 25 rows make 3 pages, the last holding line 25 alone", () => {
    const packet: Packet = { items: rows(25), includeIndex: true, indexPlacement: "inside" };
    const first = packetIndexPageModel(packet, [], sources, 1);
    expect(first).toMatchObject({ pageCount: 3, heading: "PACKET INDEX", intro: ["The documents in this packet, in the order you arranged them."] });
    expect(first.lines[0]).toBe("  4  a.pdf p.1 (unmarked)");
    const last = packetIndexPageModel(packet, [], sources, 3);
    expect(last).toMatchObject({ heading: "Packet index 3 of 3", intro: [] });
    expect(last.lines).toEqual([" 28  a.pdf p.1 (unmarked)"]);
  });

  it("lists part files first for a production split in parts, and none for one PDF", () => {
    const packet: Packet = { ...production, splitMode: "by-size", indexPlacement: "companion", includeIndex: true };
    const parts = [1, 2, 3].map((n) => ({
      partNumber: n,
      fileName: `Smith Part ${n}.pdf`,
      pageCount: 2,
      batesStartLabel: `AB 000${n}`,
      batesEndLabel: n === 3 ? `AB 000${n}` : `AB 001${n}`,
    }));
    const pages = labeledPacketPages(packet, [], sources);
    const lines = packetIndexPageModel(packet, [], sources, 1, pages, parts).lines;
    expect(lines.slice(0, 4)).toEqual([
      "File 1  Smith Part 1.pdf \u00b7 AB 0001\u2013AB 0011",
      "File 2  Smith Part 2.pdf \u00b7 AB 0002\u2013AB 0012",
      "File 3  Smith Part 3.pdf \u00b7 AB 0003",
      "AB 0001  a.pdf pp. 1\u20133",
    ]);
    const onePdf = { ...packet, splitMode: "one-pdf" };
    expect(packetIndexPageModel(onePdf, [], sources, 1, pages, parts.slice(0, 1)).lines[0]).toBe("AB 0001  a.pdf pp. 1\u20133");
  });

  it("clips lines to the page width", () => {
    expect(clipPacketIndexLine("x".repeat(100))).toBe("x".repeat(100));
    expect(clipPacketIndexLine("x".repeat(101))).toBe(`${"x".repeat(99)}\u2026`);
    expect(clipPacketIndexLine("xyz", 10, 9)).toBe("\u2026");
  });
});

describe("image pages", () => {
  it.each([
    [1000, 500, { x: 36, y: 261, width: 540, height: 270 }],
    [100, 100, { x: 36, y: 126, width: 540, height: 540 }],
    [0, 100, { x: 36, y: 36, width: 540, height: 720 }],
  ])("an image of %i by %i is letterboxed", (width, height, box) => {
    expect(letterboxImageOnPacketPage(width, height)).toEqual(box);
  });

  it("gives the same box in percentages from the top-left", () => {
    const css = letterboxImageCssPercent(1000, 500);
    expect(css.left).toBeCloseTo((36 / 612) * 100);
    expect(css.top).toBeCloseTo(((792 - 261 - 270) / 792) * 100);
    expect(css.width).toBeCloseTo((540 / 612) * 100);
  });
});

describe("what a preview page draws", () => {
  const record = {
    id: "REC-1",
    sourceId: "src-a",
    sourceName: "scan.pdf",
    kind: "pdf",
    pageKeep: { start: 2, end: 3, total: 3 },
    sourcePayload: { pdf: { pageCount: 3 } },
    pdfBytes: new Uint8Array([1]),
  };
  const withPdf = [{ ...sources[0]!, printable: { kind: "pdf", fileName: "a.pdf", pdf: { bytes: new Uint8Array([2]) } } }];

  it("reads a stamped page from the record's PDF after its cover, and an unmarked page from the source", () => {
    const covered: Packet = { items: [{ id: "r", kind: "record", recordId: "REC-1" }], includeIndex: false };
    const page = { outputIndex: 3, itemId: "r", kind: "record-source" as const, label: "", recordId: "REC-1", sourceId: "src-a", sourcePage: 3 };
    expect(resolvePacketPreviewSource(page, [record], withPdf, covered)).toMatchObject({ kind: "pdf", pageNumber: 3, fileName: "scan.pdf" });
    const plain = { ...page, kind: "source-page" as const, recordId: undefined };
    expect(resolvePacketPreviewSource(plain, [], withPdf, covered)).toMatchObject({ kind: "pdf", pageNumber: 3, fileName: "a.pdf" });
    expect(resolvePacketPreviewSource({ ...plain, sourceId: "src-x", label: "gone" }, [], withPdf)).toEqual({ kind: "missing", label: "gone" });
  });
});
