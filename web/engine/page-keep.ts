/**
 * The kept pages of a PDF as the user types them: a start and an end text, blank meaning the
 * first or the last page. Every place that asks for a page range (stamping, packet rows) reads
 * it here, so the same typing gives the same range and the same sentence everywhere.
 */

export interface PageKeep {
  start: number;
  end: number;
  total: number;
}

const WHOLE = /^[0-9]+$/;

export function parsePageKeep(total: number, start: string, end: string): PageKeep | string {
  if (!(total >= 1)) return "That PDF has no pages to keep.";
  const startText = String(start ?? "").trim();
  const endText = String(end ?? "").trim();
  if (!startText && !endText) return { start: 1, end: total, total };
  if ((startText && !WHOLE.test(startText)) || (endText && !WHOLE.test(endText))) return "Page range must be whole numbers.";
  const first = startText ? Number(startText) : 1;
  const last = endText ? Number(endText) : total;
  if (first < 1 || first > total || last < 1 || last > total) return `Use page numbers from 1 to ${total}.`;
  if (first > last) return "The first kept page must be at or before the last.";
  return { start: first, end: last, total };
}
