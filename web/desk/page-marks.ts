/**
 * The pure parts of the marks drawn over the page stage: where a dragged or arrow-moved mark
 * lands, and the displayed size of each PDF page. The page size is read once per file for all its
 * pages (a page turn asks again with a fresh copy of the bytes, and parsing a long PDF for every
 * turn stalls the window), and the sizes of the last few files are kept.
 */

import {
  EMPTY_VISIBLE_AREA_MESSAGE,
  PAGE_NOT_IN_FILE_MESSAGE,
  clampRecordMarkOffset,
  loadPdfForReading,
  pageRotationDegrees,
  visiblePageBox,
  visualPageSize,
  type RecordMarkOffset,
} from "@/engine";
import { desktopCaseControls, readHeldBytes, type HeldBytes } from "@/case-store";

import { fileKeyOf } from "./page-pictures";

// ---- Moving a mark -----------------------------------------------------------------------------

export interface FrameBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Grab {
  /** The pointer's distance from the mark's top-left corner when pressed, in pixels. */
  dx: number;
  dy: number;
  frame: FrameBox;
  /** The mark's size as fractions of the frame. */
  widthShare: number;
  heightShare: number;
}

/** The mark's place for a pointer at (x, y), kept inside the frame. */
export function draggedOffset(grab: Grab, x: number, y: number): RecordMarkOffset {
  const width = grab.frame.width || 1;
  const height = grab.frame.height || 1;
  return clampRecordMarkOffset((x - grab.dx - grab.frame.left) / width, (y - grab.dy - grab.frame.top) / height, grab.widthShare, grab.heightShare);
}

export const ARROW_STEP = 0.02;
export const ARROW_STEP_LARGE = 0.08;

/** The place after an arrow key, or null for any other key. */
export function arrowKeyOffset(
  key: string,
  shift: boolean,
  from: RecordMarkOffset,
  widthShare: number,
  heightShare: number,
): RecordMarkOffset | null {
  const step = shift ? ARROW_STEP_LARGE : ARROW_STEP;
  const moves: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
  const move = moves[key];
  if (!move) return null;
  return clampRecordMarkOffset(from.x + move[0], from.y + move[1], widthShare, heightShare);
}

/** "x,y" with three decimals, as the mark exposes its place. */
export function offsetText(offset: RecordMarkOffset | null | undefined): string | undefined {
  return offset ? `${offset.x.toFixed(3)},${offset.y.toFixed(3)}` : undefined;
}

// ---- Page sizes --------------------------------------------------------------------------------

export type PageSize = { width: number; height: number };

export const PAGE_SIZE_FILES_KEPT = 8;

export interface PageSizes {
  /** The displayed size of a page of a PDF, read once per file. */
  pageSize(bytes: HeldBytes, page: number): Promise<PageSize>;
  /** Files whose pages were read, for tests. */
  readCount(): number;
}

type SizeOrProblem = PageSize | string;

export function createPageSizes(readHeldBytes: (bytes: HeldBytes) => Promise<Uint8Array>): PageSizes {
  // Least recently used first.
  const files = new Map<string, Promise<SizeOrProblem[]>>();
  let reads = 0;

  async function readAll(bytes: HeldBytes): Promise<SizeOrProblem[]> {
    reads += 1;
    const document = await loadPdfForReading(await readHeldBytes(bytes));
    return document.getPages().map((page) => {
      try {
        const box = visiblePageBox(page);
        return visualPageSize(box.width, box.height, pageRotationDegrees(page.getRotation().angle));
      } catch {
        return EMPTY_VISIBLE_AREA_MESSAGE;
      }
    });
  }

  function sizesOf(bytes: HeldBytes): Promise<SizeOrProblem[]> {
    const key = fileKeyOf(bytes);
    let sizes = files.get(key);
    if (sizes) {
      files.delete(key);
    } else {
      sizes = readAll(bytes);
      // A file that could not be read is tried again next time.
      sizes.catch(() => {
        if (files.get(key) === sizes) files.delete(key);
      });
    }
    files.set(key, sizes);
    for (const oldest of files.keys()) {
      if (files.size <= PAGE_SIZE_FILES_KEPT) break;
      files.delete(oldest);
    }
    return sizes;
  }

  return {
    async pageSize(bytes, page) {
      const sizes = await sizesOf(bytes);
      const size = Number.isInteger(page) && page >= 1 ? sizes[page - 1] : undefined;
      if (size === undefined) throw new Error(PAGE_NOT_IN_FILE_MESSAGE);
      if (typeof size === "string") throw new Error(size);
      return size;
    },
    readCount: () => reads,
  };
}

let live: PageSizes | null = null;

/** The page's one table of page sizes, reading case files through the case store. */
export function livePageSizes(): PageSizes {
  if (live) return live;
  const store = desktopCaseControls();
  live = createPageSizes((bytes) => (store ? store.readHeldBytes(bytes) : readHeldBytes(bytes, null)));
  return live;
}
