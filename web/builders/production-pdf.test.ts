import { PDFDocument } from "pdf-lib";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PROCESSING_TIMEOUT_MESSAGE } from "@/engine";
import { DEFAULT_BATES_SETTINGS } from "./bates";
import type { BuildSource } from "./packet-pdf";
import { labeledPacketPages, type Packet, type PacketItem } from "./packets";
import {
  ProductionFileTooLargeError,
  buildProductionExportArtifacts,
  cleanProductionName,
  estimateProductionBytes,
  formatSizeCeilingLabel,
  singlePdfBuildsInWorker,
  type ProductionRequest,
} from "./production-pdf";
import type { ProductionPart } from "./production-revisions";
import { corpusPdf, qpdfCheck, testFontBytes, textPages } from "./pdf-tools.test-support";

vi.setConfig({ testTimeout: 120_000 });
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const MIB = 1_048_576;

function pdfSource(id: string, name: string, pageCount: number): BuildSource {
  const bytes = corpusPdf(name);
  return { id, fileName: name, pageCount, printable: { kind: "pdf", pdf: { bytes, pageCount } }, original: { sha256: id.padEnd(64, "0") } };
}

const trace = pdfSource("src-trace", "tracemonkey.pdf", 14);
const review = pdfSource("src-review", "TAMReview.pdf", 23);
const turned = pdfSource("src-rot", "rotation.pdf", 2);
const marked = pdfSource("src-annot", "annotation-highlight.pdf", 1);

const whole = (...sources: BuildSource[]): PacketItem[] =>
  sources.map((source, i) => ({ id: `row-${i}`, kind: "source-pages", sourceId: source.id, start: 1, end: source.pageCount! }));

function production(items: PacketItem[], over: Partial<Packet> = {}): Packet {
  return {
    items,
    exportMode: "bates",
    workMode: "bates",
    indexPlacement: "none",
    numberGeneratedPages: "skip",
    bates: { ...DEFAULT_BATES_SETTINGS, prefix: "ABC " },
    ...over,
  };
}

function request(packet: Packet, sources: BuildSource[], over: Partial<ProductionRequest> = {}): ProductionRequest {
  return { packet, stamps: [], sources, fontBytes: testFontBytes, projectName: "Smith v. Jones", revision: 2, dateIso: "2026-01-02T12:00:00Z", ...over };
}

/** The finalize step's part check: parts in order, back to back, each with its labels and digest. */
function passesPartCheck(parts: readonly ProductionPart[], pages: readonly { outputIndex: number; batesLabel?: string | null }[]): boolean {
  let expectedStart = 1;
  return (
    parts.every((part, i) => {
      const own = pages.filter((p) => p.outputIndex >= part.startOutputIndex && p.outputIndex <= part.endOutputIndex && p.batesLabel);
      const ok =
        part.partNumber === i + 1 &&
        part.startOutputIndex === expectedStart &&
        part.endOutputIndex >= part.startOutputIndex &&
        part.pageCount === part.endOutputIndex - part.startOutputIndex + 1 &&
        /^[0-9a-f]{64}$/.test(part.pdfSha256 ?? "") &&
        part.batesStartLabel === (own[0]?.batesLabel ?? null) &&
        part.batesEndLabel === (own[own.length - 1]?.batesLabel ?? null);
      expectedStart = part.endOutputIndex + 1;
      return ok;
    }) && parts[parts.length - 1]?.endOutputIndex === pages.length
  );
}

describe("a production split by size", () => {
  it("keeps every part under the limit, numbers them on without a gap and reads each file once", async () => {
    const packet = production([...whole(trace, review, turned, marked), { id: "again", kind: "source-pages", sourceId: trace.id, start: 1, end: 14 }], {
      splitMode: "by-size",
      maxPartBytes: MIB,
    });
    const loads = vi.spyOn(PDFDocument, "load");
    const staged: Uint8Array[] = [];
    const built = await buildProductionExportArtifacts(
      request(packet, [trace, review, turned, marked], {
        onPartBuilt: (_part, bytes) => {
          staged.push(bytes);
          return { staged: staged.length };
        },
      }),
    );
    // Four files, tracemonkey.pdf used in two places and split over parts: four parses, and no
    // part is read back to count its pages.
    expect(loads).toHaveBeenCalledTimes(4);
    loads.mockRestore();

    const { parts, pages } = built;
    expect(pages).toHaveLength(54);
    expect(parts.length).toBeGreaterThan(2);
    expect(parts.map((p) => p.fileName)).toEqual(parts.map((_, i) => `Smith v. Jones Revision 2 2026-01-02 Part ${String(i + 1).padStart(2, "0")}.pdf`));
    expect(parts.map((p) => p.label)).toEqual(parts.map((_, i) => `Part ${i + 1}`));
    expect(passesPartCheck(parts, pages)).toBe(true);
    expect(built.pdfBytes).toEqual({ staged: 1 });
    for (const [i, part] of parts.entries()) {
      const bytes = staged[i]!;
      expect(part.pdfBytes).toEqual({ staged: i + 1 });
      expect(part.verified).toBe(true);
      expect(part.byteSize).toBe(bytes.byteLength);
      if (part.pageCount > 1) expect(bytes.byteLength).toBeLessThanOrEqual(MIB);
      expect((await PDFDocument.load(bytes)).getPageCount()).toBe(part.pageCount);
      expect(qpdfCheck(bytes)).toContain("No syntax or stream encoding errors");
      expect(part.batesStart).toBe(i === 0 ? 1 : parts[i - 1]!.batesEnd! + 1);
      const seen = textPages(bytes);
      expect(`ABC ${seen[0]!.words.slice(-1)[0]!.text}`).toBe(part.batesStartLabel);
      expect(`ABC ${seen[seen.length - 1]!.words.slice(-1)[0]!.text}`).toBe(part.batesEndLabel);
    }
    expect(parts[parts.length - 1]!.batesEnd).toBe(54);
    expect(built.warnings).toEqual([]);
  });

  it("lists its files at the head of a companion index", async () => {
    const packet = production(whole(trace, review), { splitMode: "by-size", maxPartBytes: MIB, indexPlacement: "companion", includeIndex: true });
    const built = await buildProductionExportArtifacts(request(packet, [trace, review]));
    const lines = textPages(built.companionIndexBytes!)[0]!.words.map((w) => w.text).join(" ");
    expect(built.parts.length).toBeGreaterThan(1);
    built.parts.forEach((part) => expect(lines).toContain(`File ${part.partNumber} Smith v. Jones Revision 2 2026-01-02 Part 0${part.partNumber}.pdf`));
    expect(lines.indexOf("File 1")).toBeLessThan(lines.indexOf("tracemonkey.pdf pp."));
  });
});

describe("a production split per folder", () => {
  it("makes a file per folder in walk order, the index at the front of the first", async () => {
    const packet = production(whole(trace, turned, marked), { splitMode: "per-folder", indexPlacement: "inside" });
    const folders = {
      folders: [
        { id: "fld-a", name: "A" },
        { id: "fld-b", name: "B" },
      ],
      folderOf: { [trace.id]: "fld-a", [marked.id]: "fld-b" },
    };
    const built = await buildProductionExportArtifacts(request(packet, [trace, turned, marked], { folders }));
    expect(built.parts.map((p) => [p.fileName, p.label, p.folderId, p.startOutputIndex, p.endOutputIndex])).toEqual([
      ["01 A.pdf", "A", "fld-a", 1, 15],
      ["02 Not in a folder.pdf", "Not in a folder", null, 16, 17],
      ["03 B.pdf", "B", "fld-b", 18, 18],
    ]);
    expect(textPages(built.pdfBytes as Uint8Array)[0]!.words.map((w) => w.text).join(" ")).toContain("PACKET INDEX");
  });

  it("numbers two folders of one name apart", async () => {
    const packet = production(whole(turned, marked), { splitMode: "per-folder" });
    const folders = {
      folders: [
        { id: "fld-1", name: "Exhibits" },
        { id: "fld-2", name: "Exhibits" },
      ],
      folderOf: { [turned.id]: "fld-1", [marked.id]: "fld-2" },
    };
    const built = await buildProductionExportArtifacts(request(packet, [turned, marked], { folders }));
    expect(built.parts.map((p) => p.fileName)).toEqual(["01 Exhibits.pdf", "02 Exhibits.pdf"]);
    expect(passesPartCheck(built.parts, built.pages)).toBe(true);
  });
});

describe("a production in one PDF", () => {
  it("is refused before anything is built when its estimate is over the limit", async () => {
    const items: PacketItem[] = Array.from({ length: 72 }, (_, i) => ({ id: `r${i}`, kind: "source-pages", sourceId: trace.id, start: 1, end: 14 }));
    const packet = production(items.slice(0, 72));
    const pages = labeledPacketPages(packet, [], [trace], { desktop: true }).slice(0, 1000);
    const created = vi.spyOn(PDFDocument, "create");
    const loads = vi.spyOn(PDFDocument, "load");
    const refusal = await buildProductionExportArtifacts(request(packet, [trace], { labeledPages: pages })).catch((error: unknown) => error);
    expect(refusal).toBeInstanceOf(ProductionFileTooLargeError);
    const error = refusal as ProductionFileTooLargeError;
    expect(error.name).toBe("ProductionFileTooLargeError");
    expect([error.byteSize, error.maxBytes]).toEqual([estimateProductionBytes(pages, [trace], []), 26_214_400]);
    expect(error.message).toBe(
      `This export is about ${formatSizeCeilingLabel(error.byteSize)}, which exceeds the 25 MB limit for a single PDF. Choose Split by size to export it in parts.`,
    );
    expect(created).not.toHaveBeenCalled();
    expect(loads).not.toHaveBeenCalled();
  });

  it("lets a single page over the limit through, with a warning", async () => {
    const packet = production([{ id: "r1", kind: "source-pages", sourceId: trace.id, start: 1, end: 1 }], { maxPartBytes: 1024 });
    const built = await buildProductionExportArtifacts(request(packet, [trace]));
    expect(built.parts).toHaveLength(1);
    expect(built.parts[0]!.fileName).toBe("Smith v. Jones Revision 2 2026-01-02.pdf");
    expect(built.warnings).toEqual([
      `Output page 1 (ABC 0001) is ${formatSizeCeilingLabel(built.parts[0]!.byteSize!)}, which exceeds the 1 KB limit and occupies its own file (Smith v. Jones Revision 2 2026-01-02.pdf).`,
    ]);
  });

  it.each([
    [400, 128 * MIB, 128 * MIB, true],
    [401, MIB, MIB, false],
    [10, 128 * MIB + 1, MIB, false],
    [10, MIB, 128 * MIB + 1, false],
  ])("of %i pages, %i bytes of data and %i estimated goes to the worker: %s", (pages, data, estimate, worker) => {
    expect(singlePdfBuildsInWorker(pages, data, estimate)).toBe(worker);
  });

  class FakeWorker {
    static made: FakeWorker[] = [];
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: (() => void) | null = null;
    onmessageerror: (() => void) | null = null;
    posted: { operation: string; args: unknown[] }[] = [];
    constructor() {
      FakeWorker.made.push(this);
    }
    postMessage(message: { operation: string; args: unknown[] }) {
      this.posted.push(message);
    }
    terminate() {}
  }

  it("goes to the worker with a time limit that grows with its pages", async () => {
    FakeWorker.made = [];
    vi.stubGlobal("window", {});
    vi.stubGlobal("Worker", FakeWorker);
    vi.useFakeTimers();
    const packet = production(whole(turned));
    let outcome: unknown = "pending";
    void buildProductionExportArtifacts(request(packet, [turned])).then(
      () => (outcome = "built"),
      (error: Error) => (outcome = error.message),
    );
    await vi.advanceTimersByTimeAsync(30_000);
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0]!.posted[0]!.operation).toBe("buildPacketExportArtifacts");
    expect(outcome).toBe("pending");
    await vi.advanceTimersByTimeAsync(300);
    expect(outcome).toBe(PROCESSING_TIMEOUT_MESSAGE);
  });

  it("is built in the page when its data is more than the worker takes", async () => {
    FakeWorker.made = [];
    vi.stubGlobal("window", {});
    vi.stubGlobal("Worker", FakeWorker);
    const bytes = corpusPdf("rotation.pdf");
    const handle = { caseId: "case-1", path: "Case data/rotation.pdf", sha256: "0".repeat(64), size: 200 * MIB };
    const big: BuildSource = { ...turned, printable: { kind: "pdf", pdf: { bytes: handle, pageCount: 2 } } };
    const packet = production(whole(big), { maxPartBytes: 1024 * MIB });
    const read = vi.fn(async () => bytes);
    const built = await buildProductionExportArtifacts(request(packet, [big], { readHeldBytes: read }));
    expect(FakeWorker.made).toHaveLength(0);
    expect(read).toHaveBeenCalledWith(handle);
    expect(built.parts.map((p) => [p.pageCount, p.batesStartLabel, p.batesEndLabel])).toEqual([[2, "ABC 0001", "ABC 0002"]]);
  });
});

describe("names and sizes", () => {
  it.each([
    [26_214_400, "25 MB"],
    [1_572_864, "1.5 MB"],
    [300, "1 KB"],
    [1_048_576, "1 MB"],
    [700_000, "684 KB"],
  ])("%i bytes read %s", (bytes, label) => expect(formatSizeCeilingLabel(bytes)).toBe(label));

  it.each([
    ["Smith v. Jones (2024)", "Smith v. Jones (2024)"],
    ['A/B\\C:D*E?F"G<H>I|J', "A-B-C-D-E-F-G-H-I-J"],
    ["  ..tabs\tand\nlines..  ", "tabs and lines"],
    ["...", "Production"],
    ["x".repeat(95), "x".repeat(90)],
  ])("%j is cleaned to %j", (name, cleaned) => expect(cleanProductionName(name, "Production")).toBe(cleaned));
});
