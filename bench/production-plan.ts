/**
 * Planning a production, timed: the output page list with its labels, the page map over its
 * parts, the plan signature, the unchanged test against its own revision and the index lines.
 * Run at 1,000, 5,000 and 10,000 pages: the time per page must stay flat (linear work).
 * Also answers labels of every source page from a 100,000-row page map held in memory.
 */
import {
  batesLabelsForSourcePages,
  buildProductionPageMap,
  computeProductionPlanSignature,
  DEFAULT_BATES_SETTINGS,
  isProductionUnchangedFromRevision,
  packetIndexLines,
  packetPreviewPages,
  type Packet,
  type PacketSource,
  type ProductionPageMapRow,
  type ProductionRevision,
} from "@/builders";

const MIB = 1024 * 1024;
const PAGES_PER_SOURCE = 20;
const PART_PAGES = 2500;

function production(pages: number): { packet: Packet; sources: PacketSource[] } {
  const count = Math.ceil(pages / PAGES_PER_SOURCE);
  const sources: PacketSource[] = Array.from({ length: count }, (_, i) => ({
    id: `src-${i}`,
    fileName: `Document ${i}.pdf`,
    pageCount: PAGES_PER_SOURCE,
    printable: { kind: "pdf" },
    original: { sha256: i.toString(16).padStart(64, "0") },
  }));
  const packet: Packet = {
    items: sources.map((s, i) => ({ id: `row-${i}`, kind: "source-pages", sourceId: s.id, start: 1, end: PAGES_PER_SOURCE })),
    includeIndex: true,
    indexPlacement: "companion",
    exportMode: "bates",
    workMode: "bates",
    splitMode: "by-size",
    bates: { ...DEFAULT_BATES_SETTINGS, prefix: "SMITH ", padDigits: 6 },
  };
  return { packet, sources };
}

function plan(pages: number): number {
  const { packet, sources } = production(pages);
  const started = performance.now();
  const preview = packetPreviewPages(packet, [], sources, { projectType: "discovery-production", desktop: true });
  const parts = [];
  for (let start = 1, n = 1; start <= preview.pages.length; start += PART_PAGES, n += 1) {
    parts.push({ partNumber: n, fileName: `Part ${n}.pdf`, startOutputIndex: start, endOutputIndex: Math.min(preview.pages.length, start + PART_PAGES - 1) });
  }
  const pageMap = buildProductionPageMap(preview.pages, parts);
  const planSignature = computeProductionPlanSignature(packet, preview.pages, sources, []);
  const revision: ProductionRevision = {
    id: "rev-P-1",
    projectId: "P",
    revision: 1,
    batesSettings: packet.bates,
    rangeStart: 1,
    rangeEnd: pageMap.length,
    pageCount: pageMap.length,
    pageMap,
    planSignature,
  };
  const unchanged = isProductionUnchangedFromRevision({ packet, pages: preview.pages, sources, stamps: [], latestRevision: revision });
  const lines = packetIndexLines(packet, [], sources, preview.pages, []);
  const elapsed = performance.now() - started;
  if (!unchanged || pageMap.length !== pages || lines.length !== sources.length) throw new Error("the plan is not what was asked");
  return elapsed;
}

function best(runs: number, work: () => number): number {
  let fastest = Number.POSITIVE_INFINITY;
  for (let i = 0; i < runs; i += 1) fastest = Math.min(fastest, work());
  return fastest;
}

console.log("== planning a production (best of 5)");
plan(1000);
for (const pages of [1000, 5000, 10_000]) {
  const ms = best(5, () => plan(pages));
  console.log(`${String(pages).padStart(6)} pages  ${ms.toFixed(1).padStart(7)} ms  ${((ms * 1000) / pages).toFixed(2)} µs a page`);
}

console.log("== labels of every source page from a 100,000-row page map in memory");
const rows: ProductionPageMapRow[] = Array.from({ length: 100_000 }, (_, i) => ({
  outputIndex: i + 1,
  sourceId: `src-${i % 1000}`,
  sourcePage: 1 + Math.floor(i / 1000),
  batesLabel: `SMITH ${String(i + 1).padStart(6, "0")}`,
  partNumber: 1 + Math.floor(i / PART_PAGES),
  partFileName: "",
}));
const started = performance.now();
let found = 0;
for (let s = 0; s < 1000; s += 1) found += batesLabelsForSourcePages({ id: "rev-P-1", pageMap: rows }, `src-${s}`, 1, 100).length;
const elapsed = performance.now() - started;
console.log(`1,000 lookups of 100 pages  ${elapsed.toFixed(1)} ms  (${found} labels)`);
const memory = process.memoryUsage();
console.log(`peak resident   ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MiB  (heap now ${(memory.heapUsed / MIB).toFixed(0)} MiB)`);
