/**
 * Packet PDFs from an output page list. One run builder makes every file: a whole packet and each
 * part of a production alike. It walks the pages in order, draws index pages, copies runs of
 * consecutive pages that come from one PDF in a single call, and labels each page as it is added,
 * so a document is saved exactly once. A build parses each source once, however many runs and
 * parts use it, and lets it go after its last page.
 *
 * Pure: bytes in, bytes out. Bytes held as case file handles are read through the caller's
 * `readHeldBytes`, one source at a time.
 */

import {
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFPage,
  PDFRef,
  StandardFonts,
  rgb,
  type PDFFont,
} from "pdf-lib";
import {
  DOCUMENT_IMAGE_EMBED_TIMEOUT_MS,
  IMAGE_HEADER_MISMATCH_ERROR,
  assertNoStrayPages,
  assertPdfPageSize,
  embedDocumentImageWithBudget,
  embedSubsetFonts,
  fontCovers,
  loadBundledFontBytes,
  loadPdfForReading,
  needsProcessingWorker,
  processFileTask,
  rasterDimensionsAgree,
  sanitizePdfPage,
  sealPageForMarks,
  toWinAnsi,
  verifyRasterForEmbed,
  type FontBytes,
  type HeldSourceBytes,
} from "@/engine";
import { applyBatesMarkToCopiedPage, PACKET_PAGE_LIST_MESSAGE } from "./bates-marks";
import { resolveBatesSettings, type BatesSettings } from "./bates";
import {
  describePacketItemWith,
  expandPacketPages,
  packetAppliesBates,
  packetIncludesStampCovers,
  packetIndexPlacement,
  packetLookups,
  packetOutputPageTotal,
  packetWorkMode,
  type LabeledPage,
  type Packet,
  type PacketItem,
  type PacketLookups,
  type PacketRecord,
  type PacketSource,
} from "./packets";
import {
  PACKET_PAGE_HEIGHT,
  PACKET_PAGE_MARGIN,
  PACKET_PAGE_WIDTH,
  letterboxImageOnPacketPage,
  packetIndexLines,
  packetIndexPageCountOfLines,
  packetIndexPageModelOfLines,
  type PacketIndexPageModel,
} from "./packet-preview";
import type { ProductionPart } from "./production-revisions";

export const PACKET_BUILD_FAILED_MESSAGE = "The packet PDF could not be built.";
export const PACKET_RECORD_MISSING_MESSAGE = "A packet record is missing. Remove it from the packet and try again.";
export const PACKET_FILE_NOT_PRINTABLE_MESSAGE =
  "A packet file is missing printable pages. Remove it from the packet and try again.";
const MISSING_CONTENTS_MESSAGE =
  "One imported PDF has a page this app cannot copy for Bates numbering. Print that file to PDF from another app, then import the printout.";
const OUTLINE_TITLE_CHARS = 120;
// The library yields to the event loop every 50 objects while saving by default, and each yield
// costs a timer's minimum delay: about 0.8 s idle in a 1,000-page file. Every 2,000 objects still
// keeps the page answering.
const SAVE_OPTIONS = { objectsPerTick: 2000 };
/** Time a worker build may take: the usual limit, and more for every page it copies. */
const WORKER_BASE_TIMEOUT_MS = 30_000;
const WORKER_TIMEOUT_MS_PER_PAGE = 150;

export function emptyPacketMessage(packet: Packet): string {
  return packetWorkMode(packet) === "bates"
    ? "This packet is empty. Drop files first."
    : "This packet is empty. Add records or unmarked pages first.";
}

export function describePacketBuildError(error: unknown): string {
  const message = typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  if (typeof message === "string" && /can't embed page with missing contents/i.test(message)) return MISSING_CONTENTS_MESSAGE;
  if (typeof message === "string" && message.trim()) return message;
  return PACKET_BUILD_FAILED_MESSAGE;
}

// ---- What the builders read ----------------------------------------------------------------------

type HeldBytes = HeldSourceBytes;
export type HeldBytesReader = (held: HeldSourceBytes) => Promise<Uint8Array>;

export interface BuildRecord extends PacketRecord {
  pdfBytes?: HeldBytes | null;
  sourcePayload?: {
    fileName?: string;
    pdf?: { bytes?: HeldBytes | null; pageCount?: number } | null;
    image?: { bytes?: HeldBytes | null; format?: string } | null;
  } | null;
}

export interface BuildSource extends PacketSource {
  printable?: {
    kind?: string;
    fileName?: string;
    pdf?: { bytes?: HeldBytes | null; pageCount?: number } | null;
    image?: { bytes?: HeldBytes | null; format?: string; width?: number; height?: number } | null;
  } | null;
  original?: { sha256?: string; bytes?: HeldBytes | null; byteSize?: number } | null;
}

export interface PacketArtifacts {
  pdfBytes: Uint8Array;
  companionIndexBytes?: Uint8Array;
  pages: LabeledPage[];
  /** Pages of `pdfBytes`, counted as the document was written, so nobody reloads it to count. */
  pageCount: number;
}

// ---- Fonts and colours ---------------------------------------------------------------------------

const colour = (r: number, g: number, b: number) => rgb(r / 255, g / 255, b / 255);
const PAPER = colour(245, 246, 247);
const NAVY = colour(11, 45, 74);
const TEAL = colour(47, 107, 115);

interface IndexFonts {
  regular: PDFFont;
  bold: PDFFont;
  lines: PDFFont;
}

/** Draws one index page of the model: heading, intro and lines on paper. */
function drawIndexPage(document: PDFDocument, model: PacketIndexPageModel, fonts: IndexFonts): PDFPage {
  const page = document.addPage([PACKET_PAGE_WIDTH, PACKET_PAGE_HEIGHT]);
  page.drawRectangle({ x: 0, y: 0, width: PACKET_PAGE_WIDTH, height: PACKET_PAGE_HEIGHT, color: PAPER });
  const first = !(model.pageNumber > 1);
  const x = PACKET_PAGE_MARGIN;
  page.drawText(model.heading, { x, y: 756, size: first ? 14 : 12, font: fonts.bold, color: NAVY });
  let y = 756 - (first ? 18 : 22);
  for (const line of model.intro) {
    page.drawText(line, { x, y, size: 9, font: fonts.regular, color: TEAL });
    y -= 16;
  }
  if (model.intro.length > 0) y -= 8;
  for (const raw of model.lines) {
    const line = raw.replace(/[\u202f\u00a0]/g, " ");
    let text = line;
    let font = fonts.lines;
    if (!fontCovers(fonts.lines, line)) {
      if (fontCovers(fonts.regular, line)) font = fonts.regular;
      else text = toWinAnsi(line);
    }
    page.drawText(text, { x, y, size: 9, font, color: NAVY });
    y -= 16;
  }
  return page;
}

// ---- Outline ---------------------------------------------------------------------------------------

interface OutlineEntry {
  title: string;
  page: PDFPage;
}

/** One flat level of entries, each opening its page whole. Nothing is written without entries. */
function writeOutline(document: PDFDocument, entries: readonly OutlineEntry[]): void {
  if (entries.length === 0) return;
  const context = document.context;
  const root = context.nextRef();
  const refs = entries.map(() => context.nextRef());
  entries.forEach((entry, i) => {
    const item = context.obj({}) as PDFDict;
    item.set(PDFName.of("Title"), PDFHexString.fromText(entry.title));
    item.set(PDFName.of("Parent"), root);
    item.set(PDFName.of("Dest"), context.obj([entry.page.ref, PDFName.of("Fit")]));
    if (i > 0) item.set(PDFName.of("Prev"), refs[i - 1] as PDFRef);
    if (i < refs.length - 1) item.set(PDFName.of("Next"), refs[i + 1] as PDFRef);
    context.assign(refs[i] as PDFRef, item);
  });
  context.assign(
    root,
    context.obj({ Type: "Outlines", First: refs[0], Last: refs[refs.length - 1], Count: entries.length }),
  );
  document.catalog.set(PDFName.of("Outlines"), root);
}

function cutChars(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join("");
}

// ---- Naming a refusal --------------------------------------------------------------------------------

/** A page refused while it was prepared or labelled: the sentence, with the file and page in front. */
function namedRefusal(error: unknown, fileName: string, page: number): Error {
  const message = describePacketBuildError(error);
  return new Error(`${fileName}, page ${page}: ${message}`);
}

function namingFailures<T>(fileName: string, page: number, work: () => T): T {
  try {
    return work();
  } catch (error) {
    throw namedRefusal(error, fileName, page);
  }
}

// ---- Where a page comes from ------------------------------------------------------------------------

type Supplier =
  | { kind: "stamped"; held: HeldBytes; record: BuildRecord }
  | { kind: "pdf"; held: HeldBytes; name: string }
  | { kind: "image"; held: HeldBytes; format: "png" | "jpg"; name: string };

interface LoadedPdf {
  document: PDFDocument;
  count: number;
  /** Pages sanitised where they lie, and of those the pages sealed for a label. */
  prepared: Set<number>;
  sealed: Set<number>;
}

export interface PacketBuildOptions {
  /** Reads bytes held as a case file handle; plain bytes need none. */
  readHeldBytes?: HeldBytesReader;
}

/** Which sentences a failure uses: those of a whole packet, or those of a production part. */
type Wording = "packet" | "part";

/**
 * One build over one output page list. Sources are parsed on first use and kept until the page
 * list's last page that needs them has been copied, whichever file that page lands in.
 */
export class PacketPdfBuild {
  readonly lookups: PacketLookups;
  readonly settings: BatesSettings | null;
  readonly covers: boolean;
  private readonly items = new Map<string, PacketItem>();
  private readonly loaded = new Map<HeldBytes, Promise<LoadedPdf>>();
  private readonly lastUse = new Map<HeldBytes, number>();
  private indexLinesCache: string[] | null = null;
  private fontBytes: FontBytes | undefined;

  constructor(
    readonly packet: Packet,
    private readonly records: readonly BuildRecord[],
    private readonly sources: readonly BuildSource[],
    readonly pages: readonly LabeledPage[],
    fontBytes: FontBytes | undefined,
    private readonly wording: Wording,
    private readonly options: PacketBuildOptions = {},
  ) {
    this.lookups = packetLookups(records, sources);
    this.covers = packetIncludesStampCovers(packet);
    this.fontBytes = fontBytes;
    for (const item of packet.items ?? []) if (!this.items.has(item.id)) this.items.set(item.id, item);
    const labelled = packetAppliesBates(packet) && pages.some((page) => page.batesLabel);
    this.settings = labelled ? resolveBatesSettings(packet) : null;
    for (const page of pages) {
      if (page.kind === "index") continue;
      const supplier = this.trySupplier(page);
      if (supplier && supplier.kind !== "image") this.lastUse.set(supplier.held, page.outputIndex);
    }
  }

  /** The index lines of the page list, worked out once for every index page of the build. */
  indexLines(): string[] {
    this.indexLinesCache ??= packetIndexLines(this.packet, this.records, this.sources, this.pages);
    return this.indexLinesCache;
  }

  async indexFonts(document: PDFDocument): Promise<IndexFonts> {
    this.fontBytes ??= await loadBundledFontBytes();
    const { regular, bold } = await embedSubsetFonts(document, this.fontBytes);
    return { regular, bold, lines: await document.embedFont(StandardFonts.CourierBold) };
  }

  private record(page: LabeledPage): BuildRecord | undefined {
    return page.recordId ? (this.lookups.records.get(page.recordId) as BuildRecord | undefined) : undefined;
  }

  private source(id: string | undefined): BuildSource | undefined {
    return id ? (this.lookups.sources.get(id) as BuildSource | undefined) : undefined;
  }

  private fromStampedPdf(page: LabeledPage): boolean {
    return page.kind === "oskavel" || (page.kind === "record-source" && this.covers);
  }

  private nameOf(page: LabeledPage): string {
    return this.source(page.sourceId)?.fileName || this.record(page)?.sourceName || "File";
  }

  /** The supplier of a page, or null when the page cannot be supplied (the failure comes later). */
  private trySupplier(page: LabeledPage): Supplier | null {
    try {
      return this.supplierOf(page);
    } catch {
      return null;
    }
  }

  private supplierOf(page: LabeledPage): Supplier {
    const record = this.record(page);
    if (page.recordId && !record) throw new Error(PACKET_RECORD_MISSING_MESSAGE);
    if (record && this.fromStampedPdf(page)) {
      if (!record.pdfBytes) throw new Error(`${record.id} could not be added to this packet. The stamped PDF could not be read.`);
      return { kind: "stamped", held: record.pdfBytes, record };
    }
    const source = this.source(page.sourceId ?? record?.sourceId);
    const name = this.nameOf(page);
    const copy = source?.printable ?? (record ? record.sourcePayload : undefined);
    if (!copy) {
      if (record && this.wording === "packet") throw new Error(`${record.id} has no source pages to export without a stamp cover.`);
      throw new Error(PACKET_FILE_NOT_PRINTABLE_MESSAGE);
    }
    const kind = source?.printable ? source.printable.kind : copy.pdf ? "pdf" : copy.image ? "image" : undefined;
    if (kind === "image" && copy.image?.bytes) {
      if ((page.sourcePage ?? 1) !== 1) throw new Error(`${name} is one unmarked page.`);
      return { kind: "image", held: copy.image.bytes, format: copy.image.format === "png" ? "png" : "jpg", name };
    }
    if (kind === "pdf" && copy.pdf?.bytes) return { kind: "pdf", held: copy.pdf.bytes, name };
    throw new Error(`${name} has no printable pages.`);
  }

  private async bytesOf(held: HeldBytes, openMessage: string): Promise<Uint8Array> {
    if (held instanceof Uint8Array) return held;
    if (!this.options.readHeldBytes) throw new Error(openMessage);
    try {
      return await this.options.readHeldBytes(held);
    } catch {
      throw new Error(openMessage);
    }
  }

  private loadPdf(held: HeldBytes, openMessage: string): Promise<LoadedPdf> {
    let loading = this.loaded.get(held);
    if (!loading) {
      loading = (async () => {
        const bytes = await this.bytesOf(held, openMessage);
        try {
          const document = await loadPdfForReading(bytes);
          return { document, count: document.getPageCount(), prepared: new Set<number>(), sealed: new Set<number>() };
        } catch {
          throw new Error(openMessage);
        }
      })();
      this.loaded.set(held, loading);
      loading.catch(() => this.loaded.delete(held));
    }
    return loading;
  }

  /** Lets every source go whose last page in the page list is at or before `outputIndex`. */
  releaseThrough(outputIndex: number): void {
    for (const held of [...this.loaded.keys()]) {
      if ((this.lastUse.get(held) ?? 0) <= outputIndex) this.loaded.delete(held);
    }
  }

  private rangeMessage(supplier: Supplier, run: readonly LabeledPage[]): string {
    if (supplier.kind === "stamped") return `${supplier.record.id} pages are not in the stamped file.`;
    if (this.wording === "part") return `${supplier.name} pages are not in the printable file.`;
    const item = run[0]?.itemId ? this.items.get(run[0].itemId) : undefined;
    const first = item?.kind === "source-pages" ? item.start : (run[0]?.sourcePage ?? 1);
    const last = item?.kind === "source-pages" ? item.end : (run[run.length - 1]?.sourcePage ?? first);
    return `${supplier.name} pages ${first}\u2013${last} are not in the printable file.`;
  }

  private async copyRun(
    document: PDFDocument,
    supplier: Extract<Supplier, { kind: "stamped" | "pdf" }>,
    run: readonly LabeledPage[],
    courier: PDFFont | null,
  ): Promise<void> {
    const stamped = supplier.kind === "stamped";
    const fileName = stamped ? supplier.record.id : supplier.name;
    const openMessage = stamped
      ? `${supplier.record.id} could not be added to this packet. The stamped PDF could not be read.`
      : `${supplier.name} could not be added to this packet. The printable PDF could not be read.`;
    const source = await this.loadPdf(supplier.held, openMessage);
    const indices = run.map((page) => (stamped ? (page.derivativePage ?? 0) : (page.sourcePage ?? 0)) - 1);
    for (const index of indices) {
      if (!Number.isInteger(index) || index < 0 || index >= source.count) throw new Error(this.rangeMessage(supplier, run));
    }
    const labelling = this.settings !== null && courier !== null;
    indices.forEach((index, i) => {
      const page = source.document.getPage(index);
      if (!source.prepared.has(index)) {
        namingFailures(fileName, index + 1, () => {
          for (const box of [page.getMediaBox(), page.getCropBox()]) assertPdfPageSize(box.width, box.height);
          sanitizePdfPage(source.document, page);
        });
        source.prepared.add(index);
      }
      // Sealed where it lies, once, so every copy of it comes sealed.
      if (labelling && run[i]!.batesLabel && !source.sealed.has(index)) {
        namingFailures(fileName, index + 1, () => sealPageForMarks(page));
        source.sealed.add(index);
      }
    });
    // One call per group of distinct pages: a page used twice is copied twice.
    let at = 0;
    while (at < indices.length) {
      const group: number[] = [];
      const seen = new Set<number>();
      while (at + group.length < indices.length && !seen.has(indices[at + group.length]!)) {
        seen.add(indices[at + group.length]!);
        group.push(indices[at + group.length]!);
      }
      const copies = await document.copyPages(source.document, group);
      copies.forEach((copy, i) => {
        document.addPage(copy);
        const entry = run[at + i]!;
        if (this.settings && courier && entry.batesLabel) {
          const settings = this.settings;
          const sealed = source.sealed.has(group[i]!);
          namingFailures(fileName, group[i]! + 1, () =>
            applyBatesMarkToCopiedPage(copy, source.document.getPage(group[i]!), entry, entry.outputIndex, settings, courier, { sealed }),
          );
        }
      });
      at += group.length;
    }
  }

  private async drawImage(
    document: PDFDocument,
    supplier: Extract<Supplier, { kind: "image" }>,
    entry: LabeledPage,
    courier: PDFFont | null,
  ): Promise<void> {
    const bytes = await this.bytesOf(supplier.held, PACKET_FILE_NOT_PRINTABLE_MESSAGE);
    const page = document.addPage([PACKET_PAGE_WIDTH, PACKET_PAGE_HEIGHT]);
    page.drawRectangle({ x: 0, y: 0, width: PACKET_PAGE_WIDTH, height: PACKET_PAGE_HEIGHT, color: PAPER });
    const checked = await verifyRasterForEmbed(bytes, supplier.format, DOCUMENT_IMAGE_EMBED_TIMEOUT_MS);
    const { image, width, height } = await embedDocumentImageWithBudget(document, bytes, supplier.format, DOCUMENT_IMAGE_EMBED_TIMEOUT_MS);
    if (!rasterDimensionsAgree(checked, { width, height }, supplier.format)) throw new Error(IMAGE_HEADER_MISMATCH_ERROR);
    page.drawImage(image, letterboxImageOnPacketPage(width, height));
    this.markDrawn(page, entry, supplier.name, courier);
  }

  private markDrawn(page: PDFPage, entry: LabeledPage, fileName: string, courier: PDFFont | null): void {
    if (!this.settings || !courier || !entry.batesLabel) return;
    const settings = this.settings;
    namingFailures(fileName, entry.sourcePage ?? 1, () =>
      applyBatesMarkToCopiedPage(page, page, entry, entry.outputIndex, settings, courier),
    );
  }

  private outlineTitle(page: LabeledPage): string {
    const item = page.itemId ? this.items.get(page.itemId) : undefined;
    const text = item ? describePacketItemWith(item, this.lookups, this.packet) : page.label;
    return cutChars(text, OUTLINE_TITLE_CHARS);
  }

  /**
   * The PDF of `slice` (a run of the page list, index pages first): drawn, copied and labelled
   * page by page, titled, outlined, checked and saved once. A `final` file is never built again,
   * so each source goes as soon as its last page is copied; otherwise see `releaseThrough`.
   */
  async buildFile(
    slice: readonly LabeledPage[],
    { final = false }: { final?: boolean } = {},
  ): Promise<{ bytes: Uint8Array; pageCount: number }> {
    const document = await PDFDocument.create();
    const courier = this.settings && slice.some((page) => page.batesLabel) ? await document.embedFont(StandardFonts.Courier) : null;
    const outline: OutlineEntry[] = [];
    const indexPages = slice.filter((page) => page.kind === "index");
    if (indexPages.length > 0) {
      const fonts = await this.indexFonts(document);
      const lines = this.indexLines();
      for (const entry of indexPages) {
        const page = drawIndexPage(document, packetIndexPageModelOfLines(lines, entry.outputIndex), fonts);
        if (entry === indexPages[0]) outline.push({ title: "Index", page });
        this.markDrawn(page, entry, "Index", courier);
      }
    }
    const rest = slice.filter((page) => page.kind !== "index");
    const rowStarts = new Map<number, string>();
    let previousRow: string | null | undefined;
    rest.forEach((page, i) => {
      if (page.itemId !== previousRow && page.itemId) rowStarts.set(i, this.outlineTitle(page));
      previousRow = page.itemId;
    });
    let at = 0;
    while (at < rest.length) {
      const first = rest[at]!;
      const supplier = this.supplierOf(first);
      let end = at + 1;
      if (supplier.kind !== "image") {
        while (end < rest.length) {
          const next = this.trySupplier(rest[end]!);
          if (!next || next.kind !== supplier.kind || next.held !== supplier.held) break;
          if (supplier.kind === "stamped" && rest[end]!.recordId !== first.recordId) break;
          end++;
        }
      }
      const added = document.getPageCount();
      if (supplier.kind === "image") await this.drawImage(document, supplier, first, courier);
      else {
        const run = rest.slice(at, end);
        await this.copyRun(document, supplier, run, courier);
        // A file that may be built again smaller keeps its sources until the caller accepts it.
        if (final && (this.lastUse.get(supplier.held) ?? 0) <= run[run.length - 1]!.outputIndex) this.loaded.delete(supplier.held);
      }
      for (let i = at; i < end; i++) {
        const title = rowStarts.get(i);
        if (title !== undefined) outline.push({ title, page: document.getPage(added + i - at) });
      }
      at = end;
    }
    const pageCount = document.getPageCount();
    if (pageCount !== slice.length) throw new Error(PACKET_PAGE_LIST_MESSAGE);
    document.setTitle("Packet");
    writeOutline(document, outline);
    assertNoStrayPages(document);
    return { bytes: await document.save(SAVE_OPTIONS), pageCount };
  }

  /** The companion index: the index pages alone, with the parts' lines when a production has them. */
  async buildCompanionIndex(parts?: readonly ProductionPart[]): Promise<Uint8Array> {
    const lines = parts ? packetIndexLines(this.packet, this.records, this.sources, this.pages, parts) : this.indexLines();
    const document = await PDFDocument.create();
    const fonts = await this.indexFonts(document);
    const count = Math.max(1, packetIndexPageCountOfLines(lines));
    for (let n = 1; n <= count; n++) drawIndexPage(document, packetIndexPageModelOfLines(lines, n), fonts);
    document.setTitle("Packet index");
    assertNoStrayPages(document);
    return document.save(SAVE_OPTIONS);
  }
}

// ---- The whole packet ----------------------------------------------------------------------------------

/** The records and sources a worker build needs, without the originals it never reads. */
export function packetWorkerInputs(
  packet: Packet,
  records: readonly BuildRecord[],
  sources: readonly BuildSource[],
): { records: BuildRecord[]; sources: BuildSource[] } {
  const recordIds = new Set<string>();
  const sourceIds = new Set<string>();
  for (const item of packet.items ?? []) {
    if (item.kind === "record") recordIds.add(item.recordId);
    else sourceIds.add(item.sourceId);
  }
  const usedRecords = records.filter((record) => recordIds.has(record.id));
  for (const record of usedRecords) if (record.sourceId) sourceIds.add(record.sourceId);
  return {
    records: usedRecords,
    sources: sources.filter((source) => sourceIds.has(source.id)).map((source) => ({ ...source, original: null })),
  };
}

/** The time limit of a worker build of this many pages. */
export function packetWorkerTimeoutMs(pageCount: number): number {
  return WORKER_BASE_TIMEOUT_MS + WORKER_TIMEOUT_MS_PER_PAGE * Math.max(0, pageCount);
}

async function buildWholePacket(
  packet: Packet,
  records: readonly BuildRecord[],
  sources: readonly BuildSource[],
  fontBytes: FontBytes | undefined,
  labeledPages: readonly LabeledPage[] | null | undefined,
  options: PacketBuildOptions,
): Promise<PacketArtifacts> {
  const items = packet.items ?? [];
  if (items.length === 0) throw new Error(emptyPacketMessage(packet));
  const lookups = packetLookups(records, sources);
  for (const item of items) if (item.kind === "record" && !lookups.records.has(item.recordId)) throw new Error(PACKET_RECORD_MISSING_MESSAGE);
  const pages = labeledPages ? [...labeledPages] : expandPacketPages(packet, records, sources);
  const build = new PacketPdfBuild(packet, records, sources, pages, fontBytes, "packet", options);
  const { bytes, pageCount } = await build.buildFile(pages, { final: true });
  const artifacts: PacketArtifacts = { pdfBytes: bytes, pages, pageCount };
  if (packetIndexPlacement(packet) === "companion") artifacts.companionIndexBytes = await build.buildCompanionIndex();
  return artifacts;
}

/**
 * One PDF of the whole packet (and its companion index). Called in the page it runs in the
 * file-processing worker, with only the records and sources the rows use, and a time limit that
 * grows with the pages.
 */
export function buildPacketExportArtifacts(
  packet: Packet,
  records: readonly BuildRecord[],
  sources: readonly BuildSource[],
  fontBytes?: FontBytes,
  labeledPages?: readonly LabeledPage[] | null,
  options: PacketBuildOptions = {},
): Promise<PacketArtifacts> {
  if (needsProcessingWorker()) {
    const inputs = packetWorkerInputs(packet, records, sources);
    let pageCount = labeledPages?.length ?? 0;
    if (!labeledPages) {
      try {
        pageCount = packetOutputPageTotal(packet, records);
      } catch {
        // The build itself reports what is wrong with the packet.
      }
    }
    return processFileTask<PacketArtifacts>(
      "buildPacketExportArtifacts",
      [packet, inputs.records, inputs.sources, fontBytes, labeledPages ?? null],
      packetWorkerTimeoutMs(pageCount),
    );
  }
  return buildWholePacket(packet, records, sources, fontBytes, labeledPages, options);
}

export async function buildPacketPdf(
  packet: Packet,
  records: readonly BuildRecord[],
  sources: readonly BuildSource[],
  fontBytes?: FontBytes,
  labeledPages?: readonly LabeledPage[] | null,
): Promise<Uint8Array> {
  return (await buildPacketExportArtifacts(packet, records, sources, fontBytes, labeledPages)).pdfBytes;
}
