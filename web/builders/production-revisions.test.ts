import { describe, expect, it } from "vitest";
import { DEFAULT_BATES_SETTINGS, type BatesSettings } from "./bates";
import { batesLabelsForSourcePages, type RevisionPageMapLookup } from "./page-map-lookup";
import { labeledPacketPages, type LabeledPage, type Packet, type PacketSource } from "./packets";
import {
  buildProductionPageMap,
  computeProductionPlanSignature,
  isProductionUnchangedFromRevision,
  type ProductionRevision,
} from "./production-revisions";

const settings = (extra: Partial<BatesSettings> = {}): BatesSettings => ({ ...DEFAULT_BATES_SETTINGS, prefix: "AB ", ...extra });
const sources: PacketSource[] = [
  { id: "src-a", fileName: "a.pdf", pageCount: 9, printable: { kind: "pdf" }, original: { sha256: "a".repeat(64) } },
  { id: "src-b", fileName: "b.pdf", pageCount: 9, printable: { kind: "pdf" }, original: { sha256: "b".repeat(64) } },
];
const production = (extra: Partial<Packet> = {}): Packet => ({
  items: [
    { id: "r1", kind: "source-pages", sourceId: "src-a", start: 1, end: 3 },
    { id: "r2", kind: "source-pages", sourceId: "src-b", start: 4, end: 5 },
  ],
  includeIndex: false,
  exportMode: "bates",
  workMode: "bates",
  bates: settings(),
  ...extra,
});
const part = (partNumber: number, start: number, end: number, folderId?: string | null) => ({
  partNumber,
  fileName: `Part ${partNumber}.pdf`,
  startOutputIndex: start,
  endOutputIndex: end,
  ...(folderId !== undefined ? { folderId } : {}),
});

describe("page-map rows", () => {
  it("leaves a numbered index page out of the rows", () => {
    const packet = production({
      items: [{ id: "r1", kind: "source-pages", sourceId: "src-a", start: 1, end: 3 }],
      includeIndex: true,
      indexPlacement: "inside",
      numberGeneratedPages: "number",
    });
    const pages = labeledPacketPages(packet, [], sources);
    expect(pages[0]).toMatchObject({ kind: "index", batesLabel: "AB 0001" });
    const rows = buildProductionPageMap(pages, [part(1, 1, 4)]);
    expect(rows.map((row) => [row.outputIndex, row.sourcePage, row.batesLabel])).toEqual([
      [2, 1, "AB 0002"],
      [3, 2, "AB 0003"],
      [4, 3, "AB 0004"],
    ]);
  });

  it("finds each page's part and folder: per-folder parts name theirs, loose ones none", () => {
    const pages = labeledPacketPages(production(), [], sources);
    const rows = buildProductionPageMap(pages, [part(1, 1, 3, "fld-1"), part(2, 4, 5, null)], { "src-b": "fld-9" });
    expect(rows.map((row) => [row.outputIndex, row.partNumber, row.partFileName, row.folderId])).toEqual([
      [1, 1, "Part 1.pdf", "fld-1"],
      [2, 1, "Part 1.pdf", "fld-1"],
      [3, 1, "Part 1.pdf", "fld-1"],
      [4, 2, "Part 2.pdf", undefined],
      [5, 2, "Part 2.pdf", undefined],
    ]);
    expect(Object.hasOwn(rows[3] as object, "folderId")).toBe(false);
    // Parts of the other split modes carry no folder member: the project's map is used.
    expect(buildProductionPageMap(pages, [part(1, 1, 5)], { "src-b": "fld-9" }).map((r) => r.folderId)).toEqual([
      undefined, undefined, undefined, "fld-9", "fld-9",
    ]);
  });
});

describe("plan signatures", () => {
  const signature = (packet: Packet, src = sources) => computeProductionPlanSignature(packet, labeledPacketPages(packet, [], src), src, []);
  const base = signature(production());

  it.each([
    ["the start number", true, production({ bates: settings({ start: 500 }) })],
    ["the font size", false, production({ bates: settings({ fontSize: 12 }) })],
    ["the content fit", false, production({ bates: settings({ contentFit: "shrink" }) })],
    ["the order of two rows", false, production({ items: [...production().items].reverse() })],
    ["a page range", false, production({ items: [{ id: "r1", kind: "source-pages", sourceId: "src-a", start: 1, end: 2 }, production().items[1]!] })],
  ])("changing %s leaves it the same: %s", (_name, same, packet) => {
    expect(signature(packet) === base).toBe(same);
  });

  it("changes with a source file's content", () => {
    const changed = sources.map((s) => (s.id === "src-a" ? { ...s, original: { sha256: "c".repeat(64) } } : s));
    expect(signature(production(), changed)).not.toBe(base);
  });

  it("writes consecutive pages as one run, and pages out of order as two", () => {
    const page = (sourcePage: number): LabeledPage => ({ outputIndex: sourcePage, itemId: "r", kind: "source-page", label: "", sourceId: "src-a", sourcePage });
    const runs = (pages: LabeledPage[]) => computeProductionPlanSignature(production(), pages, [], []).split("\n").slice(1);
    expect(runs([page(4), page(5)])).toEqual(["source-page|src-a||||4-5"]);
    expect(runs([page(5), page(4)])).toEqual(["source-page|src-a||||5-5", "source-page|src-a||||4-4"]);
  });
});

describe("unchanged from the latest revision", () => {
  const revisionOf = (packet: Packet, extra: Partial<ProductionRevision> = {}): ProductionRevision => {
    const pages = labeledPacketPages(packet, [], sources);
    const pageMap = buildProductionPageMap(pages, [part(1, 1, pages.length)]);
    return {
      id: "rev-P-1",
      projectId: "P",
      revision: 1,
      batesSettings: settings(),
      rangeStart: 1,
      rangeEnd: pages.filter((p) => p.batesLabel).length,
      pageCount: pageMap.length,
      pageMap,
      planSignature: computeProductionPlanSignature(packet, pages, sources, []),
      ...extra,
    };
  };
  const unchanged = (packet: Packet, latestRevision: ProductionRevision) =>
    isProductionUnchangedFromRevision({ packet, pages: labeledPacketPages(packet, [], sources), sources, stamps: [], latestRevision });

  it("holds for the same packet, and fails when the typed start differs", () => {
    expect(unchanged(production(), revisionOf(production()))).toBe(true);
    expect(unchanged(production({ batesStartOver: true, bates: settings({ start: 40 }) }), revisionOf(production()))).toBe(false);
    expect(unchanged(production({ bates: settings({ suffix: "-X" }) }), revisionOf(production()))).toBe(false);
  });

  it("holds for a production whose numbered index page has no page-map row", () => {
    const packet = production({ includeIndex: true, indexPlacement: "inside", numberGeneratedPages: "number" });
    const revision = revisionOf(packet);
    expect(revision.pageCount).toBe(5);
    expect(revision.rangeEnd).toBe(6);
    expect(unchanged(packet, revision)).toBe(true);
  });

  it("matches a revision without a signature by its rows", () => {
    expect(unchanged(production(), revisionOf(production(), { planSignature: undefined }))).toBe(true);
    expect(unchanged(production(), revisionOf(production(), { planSignature: undefined, pageMap: [] }))).toBe(false);
  });
});

describe("labels of source pages", () => {
  const rows = [
    { outputIndex: 1, sourceId: "src-a", sourcePage: 5, batesLabel: "AB 0001", partNumber: 1, partFileName: "" },
    { outputIndex: 2, sourceId: "src-a", sourcePage: 7, batesLabel: "AB 0002", partNumber: 1, partFileName: "" },
    { outputIndex: 3, sourceId: "src-a", sourcePage: 5, batesLabel: "AB 0003", partNumber: 1, partFileName: "" },
  ];

  it("answers from a page map in memory without asking the shell, skipping pages without a label", async () => {
    const asked: unknown[] = [];
    const lookup: RevisionPageMapLookup = async (...args) => (asked.push(args), ["never"]);
    const labels = batesLabelsForSourcePages({ id: "rev-P-1", pageMap: rows }, "src-a", 5, 7, lookup);
    expect([...labels]).toEqual(["AB 0001", "AB 0002"]);
    expect(await labels).toEqual(["AB 0001", "AB 0002"]);
    expect(asked).toEqual([]);
  });

  it("asks the given lookup for a saved revision, and gives nothing without one", async () => {
    const lookup: RevisionPageMapLookup = async (revisionId, sourceId, start, end) => [`${revisionId} ${sourceId} ${start}-${end}`];
    const labels = batesLabelsForSourcePages("rev-P-1", "src-a", 5, 5, lookup);
    expect([...labels]).toEqual([]);
    expect(await labels).toEqual(["rev-P-1 src-a 5-5"]);
    expect(await batesLabelsForSourcePages({ id: "rev-P-1", pageMap: [] }, "src-a", 1, 2)).toEqual([]);
  });
});
