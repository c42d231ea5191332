import { describe, expect, it } from "vitest";
import {
  addSourcePagesToPacket,
  applyPacketExportMode,
  countPacketOutputPages,
  describePacketItem,
  expandPacketPages,
  labeledPacketPages,
  packetMaxPartBytes,
  packetProductionOrder,
  PacketTooLargeError,
  predictedRecordPageCount,
  removeBatesPageFromPacket,
  removePacketItem,
  type Packet,
  type PacketItem,
  type PacketRecord,
  type PacketSource,
} from "./packets";
import { DEFAULT_BATES_SETTINGS } from "./bates";

const TOO_LARGE = "This packet has too many pages. Use 400 pages or fewer.";

const pdfSource = (id: string, fileName: string, pageCount: number): PacketSource => ({
  id,
  fileName,
  pageCount,
  printable: { kind: "pdf" },
});

const pdfRecord = (id: string, pages: number, extra: Partial<PacketRecord> = {}): PacketRecord => ({
  id,
  sourceId: "src-r",
  sourceName: "scan.pdf",
  kind: "pdf",
  sourcePayload: { pdf: { pageCount: pages } },
  ...extra,
});

const range = (id: string, sourceId: string, start: number, end: number): PacketItem => ({ id, kind: "source-pages", sourceId, start, end });
const rows = (n: number): PacketItem[] => Array.from({ length: n }, (_, i) => range(`r${i}`, "src-a", 1, 1));

describe("counting output pages", () => {
  it.each([
    [13, 2],
    [12, 1],
    [0, 0],
  ])("a record packet with %i rows and an inside index has %i index pages", (n, indexPages) => {
    const packet: Packet = { items: rows(n), includeIndex: true };
    expect(countPacketOutputPages(packet, [], [pdfSource("src-a", "a.pdf", 1)])).toBe(indexPages + n);
  });

  it.each([
    ["covers, no mark", {}, true, 4],
    ["covers, marked", { mark: { color: "teal", pages: {} } }, true, 3],
    ["no covers", {}, false, 3],
  ])("a 5-page record kept 2..4 with %s adds the right pages", (_name, extra, covers, pages) => {
    const record = pdfRecord("REC-1", 5, { pageKeep: { start: 2, end: 4, total: 5 }, ...extra });
    const packet: Packet = { items: [{ id: "i", kind: "record", recordId: "REC-1" }], includeIndex: false, includeStampCovers: covers };
    expect(countPacketOutputPages(packet, [record], [])).toBe(pages);
  });

  it("refuses a record whose kept total differs from its PDF", () => {
    const record = pdfRecord("REC-1", 5, { pageKeep: { start: 1, end: 3, total: 6 } });
    expect(() => predictedRecordPageCount(record)).toThrow(
      "That record has an invalid page selection. Reopen the source and choose its pages again.",
    );
  });

  it("lets a desktop production pass 400 pages, never a browser or a record packet", () => {
    const items = [range("r", "src-a", 1, 3000)];
    const bates: Packet = { items, includeIndex: false, exportMode: "bates" };
    const record: Packet = { items, includeIndex: false, exportMode: "record" };
    expect(countPacketOutputPages(bates, [], [], { desktop: true, projectType: "discovery-production" })).toBe(3000);
    expect(() => countPacketOutputPages(bates, [], [], { projectType: "discovery-production" })).toThrow(TOO_LARGE);
    expect(() => countPacketOutputPages(record, [], [], { desktop: true })).toThrow(PacketTooLargeError);
  });
});

describe("expanding a packet into its output pages", () => {
  it("gives the cover, the stamped pages and the unmarked pages in order", () => {
    const packet: Packet = {
      items: [{ id: "rec-row", kind: "record", recordId: "REC-2026-04-08-001" }, range("pages", "src-a", 4, 5)],
      includeIndex: false,
    };
    const pages = expandPacketPages(packet, [pdfRecord("REC-2026-04-08-001", 2)], [pdfSource("src-a", "a.pdf", 9)]);
    expect(pages.map((p) => [p.outputIndex, p.kind, p.label, p.derivativePage])).toEqual([
      [1, "oskavel", "REC-2026-04-08-001 stamp", 1],
      [2, "record-source", "REC-2026-04-08-001 \u00b7 scan.pdf p.1", 2],
      [3, "record-source", "REC-2026-04-08-001 \u00b7 scan.pdf p.2", 3],
      [4, "source-page", "a.pdf p.4 (unmarked)", 4],
      [5, "source-page", "a.pdf p.5 (unmarked)", 5],
    ]);
  });

  it("labels pages of a Bates packet, skipping unnumbered index pages", () => {
    const packet: Packet = {
      items: [range("a", "src-a", 1, 2)],
      includeIndex: true,
      indexPlacement: "inside",
      exportMode: "bates",
      workMode: "bates",
      numberGeneratedPages: "skip",
      bates: { ...DEFAULT_BATES_SETTINGS, prefix: "SMITH ", start: 7 },
    };
    const pages = labeledPacketPages(packet, [], [pdfSource("src-a", "a.pdf", 2)]);
    expect(pages.map((p) => [p.label, p.batesLabel])).toEqual([
      ["Index", null],
      ["a.pdf p.1", "SMITH 0007"],
      ["a.pdf p.2", "SMITH 0008"],
    ]);
  });

  it("describes rows for the index", () => {
    const sources = [pdfSource("src-a", "a.pdf", 9)];
    expect(describePacketItem(range("x", "src-a", 3, 3), [], sources)).toBe("a.pdf p.3 (unmarked)");
    expect(describePacketItem(range("x", "src-a", 3, 5), [], sources, { items: [], workMode: "bates" })).toBe("a.pdf pp. 3\u20135");
    expect(describePacketItem({ id: "x", kind: "record", recordId: "REC-9" }, [], sources)).toBe("REC-9 (missing)");
    expect(describePacketItem({ id: "x", kind: "record", recordId: "REC-1" }, [pdfRecord("REC-1", 1)], sources)).toBe(
      "REC-1 \u00b7 scan.pdf \u00b7 2 pages",
    );
  });
});

describe("removing one page from a Bates packet", () => {
  const base = (items: PacketItem[]): Packet => ({ items, includeIndex: false, exportMode: "bates" });

  it.each([
    ["inside a range", [range("keep", "src-a", 3, 8)], 5, [["keep", 3, 4], ["new", 6, 8]], false],
    ["the first page", [range("keep", "src-a", 3, 8)], 3, [["keep", 4, 8]], false],
    ["the last page", [range("keep", "src-a", 3, 8)], 8, [["keep", 3, 7]], false],
    ["the only page", [range("keep", "src-a", 4, 4)], 4, [], true],
    ["outside every range", [range("keep", "src-a", 3, 8)], 9, [["keep", 3, 8]], false],
  ])("%s", (_name, items, page, expected, takenOut) => {
    const next = removeBatesPageFromPacket(base(items), [], "src-a", page);
    const shown = next.items.map((item) => [item.id === "keep" ? "keep" : "new", (item as { start: number }).start, (item as { end: number }).end]);
    expect(shown).toEqual(expected);
    if (expected.length > 1) expect(next.items[1]?.id).toMatch(/^pkt-/);
    expect(next.takenOut?.includes("src-a") ?? false).toBe(takenOut);
  });

  it("turns a record row holding the page into ranges of the pages left, and drops that page's place", () => {
    const record = pdfRecord("REC-1", 6, { sourceId: "src-a", pageKeep: { start: 2, end: 6, total: 6 } });
    const packet: Packet = {
      ...base([{ id: "rec", kind: "record", recordId: "REC-1" }]),
      bates: { ...DEFAULT_BATES_SETTINGS, offsets: { "src-a:4": { x: 0.5, y: 0.5 } } },
    };
    const next = removeBatesPageFromPacket(packet, [record], "src-a", 4);
    expect(next.items.map((item) => [item.kind, (item as { start: number }).start, (item as { end: number }).end])).toEqual([
      ["source-pages", 2, 3],
      ["source-pages", 5, 6],
    ]);
    expect(next.bates?.offsets).toBeUndefined();
    expect(next.takenOut).toBeUndefined();
    expect(packet.items).toHaveLength(1);
  });
});

describe("editing rows and settings", () => {
  it("adds pages as typed, and refuses what cannot be added", () => {
    const packet: Packet = { items: [], includeIndex: true, takenOut: ["src-a"] };
    const added = addSourcePagesToPacket(packet, pdfSource("src-a", "a.pdf", 10), "3", "");
    expect(added.error).toBeUndefined();
    expect(added.packet.items).toEqual([{ id: expect.stringMatching(/^pkt-/), kind: "source-pages", sourceId: "src-a", start: 3, end: 10 }]);
    expect(added.packet.takenOut).toBeUndefined();
    expect(addSourcePagesToPacket(packet, pdfSource("src-a", "a.pdf", 10), "3", "2").error).toBe(
      "The first kept page must be at or before the last.",
    );
    expect(addSourcePagesToPacket(packet, { id: "src-b", pageCount: 0 }, "", "").error).toBe("That file has no printable pages to add.");
    expect(addSourcePagesToPacket(packet, pdfSource("src-c", "c.pdf", 900), "", "").error).toBe(TOO_LARGE);
    const bates: Packet = { ...packet, exportMode: "bates" };
    expect(addSourcePagesToPacket(bates, pdfSource("src-c", "c.pdf", 900), "", "", { desktop: true }).error).toBeUndefined();
  });

  it("remembers a source taken out when its last range row goes", () => {
    const packet: Packet = { items: [range("a", "src-a", 1, 2), range("b", "src-a", 4, 5)] };
    const once = removePacketItem(packet, "a");
    expect(once.takenOut).toBeUndefined();
    expect(removePacketItem(once, "b").takenOut).toEqual(["src-a"]);
  });

  it("resolves settings with their defaults", () => {
    expect(applyPacketExportMode({ items: [], includeIndex: true }, "bates").indexPlacement).toBe("companion");
    expect(applyPacketExportMode({ items: [], includeIndex: false }, "bates").indexPlacement).toBe("none");
    expect(packetMaxPartBytes({ items: [], maxPartBytes: 512 })).toBe(26_214_400);
    expect(packetMaxPartBytes({ items: [], maxPartBytes: 2_000_000.7 })).toBe(2_000_000);
    expect(packetProductionOrder({ items: [], splitMode: "per-folder", productionOrder: "one-run" })).toBe("by-folder");
  });
});
