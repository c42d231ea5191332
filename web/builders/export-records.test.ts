import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { DEFAULT_BATES_SETTINGS } from "./bates";
import {
  companionIndexFileName,
  exportSlug,
  finalizedPacketFileName,
  manifestFileName,
  packetExportPath,
  packetFileName,
  productionRevisionFolder,
  projectExportFolder,
} from "./export-names";
import {
  assembleExportManifest,
  assertReservedExportBundle,
  assertRestoredExportBundle,
  buildExportManifest,
  compactVoidedExport,
  EXPORT_BUNDLE_FINALIZE_MESSAGE,
  EXPORT_BUNDLE_MISMATCH_MESSAGE,
  EXPORT_INPUTS_CHANGED_MESSAGE,
  exportInputDigests,
  exportInputs,
  partsMatchPages,
  sameExportInputs,
  type ExportRecord,
} from "./export-records";
import { labeledPacketPages, type LabeledPage, type Packet } from "./packets";
import type { ProductionPart } from "./production-revisions";

const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
const bytes = (text: string) => new TextEncoder().encode(text);
const handle = (of: Uint8Array, path = "Case data (managed by Tessivane)/Printable copies/src-1.pdf") => ({
  kind: "case-file" as const,
  caseId: "case-1",
  path,
  sha256: sha(of),
  size: of.byteLength,
  linked: false,
});

const printable = bytes("%PDF-1.4 printable");
const source = (pdf: unknown = printable) => ({
  id: "src-1",
  fileName: "a.pdf",
  pageCount: 80,
  printable: { kind: "pdf", fileName: "a.pdf", origin: "pdf", pdf: { bytes: pdf, pageCount: 80 } },
  original: { sha256: "f".repeat(64), byteSize: 10 },
});
const record = (extra: Record<string, unknown> = {}) => ({ id: "REC-2026-03-05-001", sourceId: "src-1", sourceName: "a.pdf", pdfBytes: bytes("stamped"), ...extra });

const batesPacket = (items: Packet["items"], extra: Partial<Packet> = {}): Packet => ({
  items,
  includeIndex: false,
  exportMode: "bates",
  workMode: "bates",
  bates: { ...DEFAULT_BATES_SETTINGS, prefix: "SMITH " },
  ...extra,
});
const eighty = batesPacket([{ id: "row-1", kind: "source-pages", sourceId: "src-1", start: 1, end: 80 }], { splitMode: "by-size" });
const pages80: LabeledPage[] = labeledPacketPages(eighty, [], [source()], { desktop: true });

function partOf(partNumber: number, start: number, end: number): ProductionPart {
  return {
    partNumber,
    label: `Part ${partNumber}`,
    fileName: `Part ${partNumber}.pdf`,
    startOutputIndex: start,
    endOutputIndex: end,
    pageCount: end - start + 1,
    batesStartLabel: pages80[start - 1]?.batesLabel ?? null,
    batesEndLabel: pages80[end - 1]?.batesLabel ?? null,
    batesStart: start,
    batesEnd: end,
    pdfSha256: "a".repeat(64),
  };
}

describe("input digests", () => {
  it("gives bytes and the handle of the same file one digest, and a changed byte another", async () => {
    const rows = eighty;
    const asBytes = await exportInputDigests(exportInputs(rows, [], [source(printable)]));
    const asHandle = await exportInputDigests(exportInputs(rows, [], [source(handle(printable))]));
    const changed = bytes("%PDF-1.4 printablE");
    const asChanged = await exportInputDigests(exportInputs(rows, [], [source(changed)]));
    expect(Object.keys(asBytes)).toEqual(["source:src-1"]);
    expect(asHandle).toEqual(asBytes);
    expect(asChanged["source:src-1"]).not.toBe(asBytes["source:src-1"]);
  });

  it.each([
    ["member order", { b: 1, a: [1, { y: 2, x: 1 }] }, { a: [1, { x: 1, y: 2 }], b: 1 }, true],
    ["a member without value", { a: 1, gone: undefined, none: null }, { a: 1 }, true],
    ["bytes by content", { pdf: bytes("x") }, { pdf: bytes("x") }, true],
    ["a handle against the same handle", { pdf: handle(printable) }, { pdf: handle(printable, "elsewhere.pdf") }, true],
    ["a different value", { a: 1 }, { a: 2 }, false],
    ["different bytes", { pdf: bytes("x") }, { pdf: bytes("y") }, false],
  ])("compares inputs: %s", async (_case, a, b, same) => {
    expect(sameExportInputs(a, b)).toBe(same);
    const [da, db] = await Promise.all([exportInputDigests({ k: a }), exportInputDigests({ k: b })]);
    expect(da.k === db.k).toBe(same);
  });

  it("keys a record and the source it comes from, and refuses a row whose record or source is gone", () => {
    const packet = batesPacket([{ id: "r", kind: "record", recordId: "REC-2026-03-05-001" }]);
    expect(Object.keys(exportInputs(packet, [record()], [source()]))).toEqual(["record:REC-2026-03-05-001", "source:src-1"]);
    expect(() => exportInputs(packet, [], [source()])).toThrow(EXPORT_INPUTS_CHANGED_MESSAGE);
    expect(() => exportInputs(eighty, [], [])).toThrow(EXPORT_INPUTS_CHANGED_MESSAGE);
  });
});

describe("manifests", () => {
  it("writes a record packet without production keys, Bates null and index pages without a source", async () => {
    const packet: Packet = { items: [{ id: "r", kind: "record", recordId: "REC-2026-03-05-001" }], includeIndex: true, indexPlacement: "inside" };
    const records = [{ ...record(), sourcePayload: { pdf: { pageCount: 2 } } }];
    const pages = labeledPacketPages(packet, records, [source()]);
    const manifest = await buildExportManifest({
      exportId: "exp-1",
      version: 1,
      createdAtIso: "2026-03-05T10:00:00.000Z",
      packet,
      pages,
      stamps: records,
      sources: [source()],
      batesSettings: null,
      batesStart: null,
      batesEnd: null,
      pdfBytes: bytes("pdf"),
    });
    expect(Object.keys(manifest)).toEqual([
      "disclaimer", "exportId", "version", "createdAtIso", "exportMode", "batesSettings", "batesStart", "batesEnd", "pdfSha256", "warnings", "pages", "inputDigests",
    ]);
    expect(manifest.pdfSha256).toBe(sha(bytes("pdf")));
    expect(manifest.pages[0]).toEqual({ outputIndex: 1, batesLabel: null, kind: "index" });
    expect(manifest.pages.every((page) => page.batesLabel === null)).toBe(true);
    expect(manifest.pages[2]).toMatchObject({ kind: "record-source", sourceId: "src-1", fileName: "a.pdf", printableSha256: sha(printable) });
  });

  it("marks each page of a production with the part that holds it", () => {
    const manifest = assembleExportManifest({
      exportId: "exp-1", version: 1, createdAtIso: "2026-03-05T10:00:00.000Z", packet: eighty, pages: pages80,
      stamps: [], sources: [source()], batesSettings: eighty.bates ?? null, batesStart: 1, batesEnd: 80,
      parts: [partOf(1, 1, 40), partOf(2, 41, 80)], revisionFolder: "Exports/Productions/Smith/Revision 1 2026-03-05",
    });
    expect(manifest).toMatchObject({ splitMode: "by-size", maxPartBytes: 26_214_400, productionOrder: "one-run", pdfSha256: "a".repeat(64) });
    expect([manifest.pages[39]?.partNumber, manifest.pages[40]?.partNumber, manifest.pages[79]?.partFileName]).toEqual([1, 2, "Part 2.pdf"]);
  });
});

describe("bundle checks", () => {
  it.each([
    ["parts 1–40 and 41–80", [partOf(1, 1, 40), partOf(2, 41, 80)], true],
    ["one part of all 80", [partOf(1, 1, 80)], true],
    ["parts starting at 1 and 42", [partOf(1, 1, 40), partOf(2, 42, 80)], false],
    ["parts ending short", [partOf(1, 1, 40), partOf(2, 41, 79)], false],
    ["parts numbered 1 and 3", [partOf(1, 1, 40), { ...partOf(2, 41, 80), partNumber: 3 }], false],
    ["a part without its digest", [partOf(1, 1, 40), { ...partOf(2, 41, 80), pdfSha256: "" }], false],
    ["a part with the wrong last label", [partOf(1, 1, 40), { ...partOf(2, 41, 80), batesEndLabel: "SMITH 0079" }], false],
  ])("part check: %s", (_case, parts, passes) => {
    expect(partsMatchPages(parts, pages80)).toBe(passes);
  });

  async function reserved(): Promise<ExportRecord> {
    const manifest = await buildExportManifest({
      exportId: "exp-1", version: 1, createdAtIso: "2026-03-05T10:00:00.000Z", packet: eighty, pages: pages80,
      stamps: [], sources: [source()], batesSettings: eighty.bates ?? null, batesStart: 1, batesEnd: 80,
    });
    return {
      id: "exp-1", version: 1, status: "reserved", createdAtIso: "", updatedAtIso: "", packet: eighty, pages: pages80,
      batesSettings: eighty.bates ?? null, seriesKey: "SMITH \u001f", rangeStart: 1, rangeEnd: 80, manifest, warnings: [],
    };
  }

  it("finalizes a production in two parts by the parts' total, not the first part's pages", async () => {
    const record = await reserved();
    const parts = [partOf(1, 1, 40), partOf(2, 41, 80)];
    const manifest = assembleExportManifest({ ...record, exportId: "exp-1", packet: eighty, stamps: [], sources: [source()], batesStart: 1, batesEnd: 80, parts, printableDigests: new Map([["src-1", sha(printable)]]) });
    expect(() => assertReservedExportBundle(record, { pdfPageCount: 40, manifest, parts })).not.toThrow();
    const short = [partOf(1, 1, 40), { ...partOf(2, 41, 80), pageCount: 39 }];
    expect(() => assertReservedExportBundle(record, { pdfPageCount: 40, manifest, parts: short })).toThrow(EXPORT_BUNDLE_FINALIZE_MESSAGE);
    expect(() => assertReservedExportBundle(record, { pdfPageCount: 79, manifest })).toThrow(EXPORT_BUNDLE_FINALIZE_MESSAGE);
    const otherLabels = { ...manifest, pages: manifest.pages.map((page, i) => (i === 5 ? { ...page, batesLabel: "X" } : page)) };
    expect(() => assertReservedExportBundle(record, { pdfPageCount: 80, manifest: otherLabels })).toThrow(EXPORT_BUNDLE_FINALIZE_MESSAGE);
    const otherFile = { ...manifest, pages: manifest.pages.map((page, i) => (i === 70 ? { ...page, printableSha256: "0".repeat(64) } : page)) };
    expect(() => assertReservedExportBundle(record, { pdfPageCount: 80, manifest: otherFile })).toThrow(EXPORT_BUNDLE_FINALIZE_MESSAGE);
    expect(() => assertReservedExportBundle(record, { pdfPageCount: 80, manifest: { ...manifest, batesEnd: 81 } })).toThrow(EXPORT_BUNDLE_FINALIZE_MESSAGE);
  });

  it("checks a restored record against its own manifest", async () => {
    const record = await reserved();
    expect(() => assertRestoredExportBundle(record)).not.toThrow();
    const finalized = { ...record, status: "finalized", pdfSha256: "b".repeat(64), manifest: { ...record.manifest!, pdfSha256: "c".repeat(64) } };
    expect(() => assertRestoredExportBundle(finalized)).toThrow(EXPORT_BUNDLE_MISMATCH_MESSAGE);
    expect(() => assertRestoredExportBundle({ ...record, rangeEnd: 79 })).toThrow(EXPORT_BUNDLE_MISMATCH_MESSAGE);
    const relabelled = record.pages.map((page, i) => (i === 5 ? { ...page, batesLabel: "X" } : page));
    expect(() => assertRestoredExportBundle({ ...record, pages: relabelled })).toThrow(EXPORT_BUNDLE_MISMATCH_MESSAGE);
  });

  it("keeps a voided export's counts, labels, range and settings, not its pages", async () => {
    const voided = compactVoidedExport({ ...(await reserved()), status: "voided" });
    expect(voided).toMatchObject({ pages: [], pageCount: 80, firstBatesLabel: "SMITH 0001", lastBatesLabel: "SMITH 0080", rangeStart: 1, rangeEnd: 80 });
    expect(voided.manifest?.pages).toEqual([]);
    expect(voided.manifest?.inputDigests).toBeUndefined();
    expect(voided.packet?.items).toEqual([]);
    expect(voided.packet?.bates?.prefix).toBe("SMITH ");
  });
});

describe("names", () => {
  it.each([
    ["Smith v. Jones (2024)", "smith-v-jones-2024"],
    ["§§ ¶ !!", "project"],
    ["Ünïcode Case", "n-code-case"],
  ])("slug of %s", (name, slug) => {
    expect(exportSlug(name)).toBe(slug);
  });

  it("names downloads and case paths", () => {
    const date = new Date(2026, 2, 5, 12);
    expect(packetFileName("Smith v. Jones (2024)", date)).toBe("oskavel-packet-smith-v-jones-2024-2026-03-05.pdf");
    expect(finalizedPacketFileName("Smith", 2, date)).toBe("oskavel-final-smith-v2-2026-03-05.pdf");
    expect(companionIndexFileName("Smith", 2, date)).toBe("oskavel-index-smith-v2-2026-03-05.pdf");
    expect(manifestFileName("Smith", 2, date)).toBe("oskavel-manifest-smith-v2-2026-03-05.json");
    expect(packetExportPath("A/B: C", 3, date.toISOString())).toBe("Exports/Packets/A-B- C packet v3 2026-03-05.pdf");
    expect(productionRevisionFolder("Smith", 2, date.toISOString())).toBe("Exports/Productions/Smith/Revision 2 2026-03-05");
  });

  it("gives a project its own production folder, apart from another project's in any letter case", () => {
    expect(projectExportFolder("Exports/Productions", "Smith", "Production", [])).toBe("Exports/Productions/Smith");
    expect(projectExportFolder("Exports/Productions", "smith", "Production", ["Exports/Productions/Smith"])).toBe("Exports/Productions/smith 2");
    expect(projectExportFolder("Exports/Productions", "Smith", "Production", ["Exports/Productions/SMITH", "Exports/Productions/smith 2"])).toBe(
      "Exports/Productions/Smith 3",
    );
    expect(projectExportFolder("Exports/Productions", "Smith", "Production", ["Exports/Productions/Smith"], "Exports/Productions/Smith")).toBe(
      "Exports/Productions/Smith",
    );
  });
});
