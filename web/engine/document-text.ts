/**
 * Documents as the printout reads them: a short list of blocks (headings, paragraphs, quotes,
 * lists, code, rules, pictures) made of styled runs, read from plain text or Markdown here and from
 * Word and e-mail files by their own readers.
 */

import { MAX_DOCUMENT_CHARS } from "./limits";

export type RunStyle = "regular" | "bold" | "code";
export interface TextRun {
  text: string;
  style: RunStyle;
}

export type DocumentBlock =
  | { type: "heading"; level: 1 | 2 | 3; runs: TextRun[] }
  | { type: "paragraph"; runs: TextRun[] }
  | { type: "quote"; runs: TextRun[] }
  | { type: "list"; ordered: boolean; items: TextRun[][] }
  | { type: "code"; text: string }
  | { type: "rule" }
  | { type: "image"; bytes: Uint8Array; format: "png" | "jpg"; name: string };

export interface DocumentReading {
  blocks: DocumentBlock[];
  plainText: string;
  emailImportIncomplete?: boolean;
}

export const NOT_UTF8_MESSAGE = "That file is not valid UTF-8 text.";
export const NOT_READABLE_MESSAGE = "That file does not look like readable text.";
export const TOO_LONG_TO_PRINT_MESSAGE = "That document is too long to print. Use a file that fits in 200 pages.";
export const EMPTY_DOCUMENT_MESSAGE = "That document is empty.";

/** Strict UTF-8 with a leading byte order mark removed. */
export function decodeUtf8(bytes: Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new Error(NOT_UTF8_MESSAGE);
  }
}

function characterCount(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0xdc00 || c > 0xdfff || i === 0 || text.charCodeAt(i - 1) < 0xd800 || text.charCodeAt(i - 1) > 0xdbff) n++;
  }
  return n;
}

export function assertReadableDocumentText(text: string): void {
  if (text.includes("\u0000")) throw new Error(NOT_READABLE_MESSAGE);
  if (text.length > MAX_DOCUMENT_CHARS && characterCount(text) > MAX_DOCUMENT_CHARS) {
    throw new Error(TOO_LONG_TO_PRINT_MESSAGE);
  }
}

const runsText = (runs: TextRun[]) => runs.map((r) => r.text).join("");

/** The document's text on one line. */
export function documentPlainText(blocks: DocumentBlock[]): string {
  const parts: string[] = [];
  for (const block of blocks) {
    if (block.type === "heading" || block.type === "paragraph" || block.type === "quote") parts.push(runsText(block.runs));
    else if (block.type === "list") for (const item of block.items) parts.push(runsText(item));
    else if (block.type === "code") parts.push(block.text);
    else if (block.type === "image") parts.push(block.name || "Photograph");
  }
  return parts.join(" ").replace(/\s+/g, " ").trim();
}

const hasText = (runs: TextRun[]) => runs.some((r) => r.text.trim() !== "");

/** Keeps the blocks that print something; an empty document fails. */
export function finishReading(blocks: DocumentBlock[]): DocumentReading {
  const kept = blocks.filter((block) => {
    switch (block.type) {
      case "rule":
        return true;
      case "code":
        return block.text.trim() !== "";
      case "image":
        return block.bytes.length > 0;
      case "list":
        return block.items.some(hasText);
      default:
        return hasText(block.runs);
    }
  });
  const plainText = documentPlainText(kept);
  if (!plainText) throw new Error(EMPTY_DOCUMENT_MESSAGE);
  return { blocks: kept, plainText };
}

export function parsePlainText(text: string): DocumentReading {
  assertReadableDocumentText(text);
  const blocks: DocumentBlock[] = text
    .replace(/\r\n/g, "\n")
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => ({ type: "paragraph", runs: [{ text: line, style: "regular" }] }));
  return finishReading(blocks);
}

// ---- Markdown ---------------------------------------------------------------------------------

const NAMED_REFERENCES: Record<string, string> = { nbsp: "\u00a0", quot: '"', apos: "'", lt: "<", gt: ">", amp: "&" };

/** A numeric reference's character, or nothing for zero, a surrogate or a value outside Unicode. */
export function characterOf(code: number): string {
  if (!Number.isFinite(code) || code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return "";
  return String.fromCodePoint(code);
}

function decodeReferences(text: string, named: Record<string, string>): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#\d+|[a-zA-Z]+);/g, (all, body: string) => {
    if (body[0] === "#") {
      const hex = body[1] === "x" || body[1] === "X";
      return characterOf(parseInt(body.slice(hex ? 2 : 1), hex ? 16 : 10));
    }
    return named[body] ?? all;
  });
}

function stripHtml(text: string): string {
  return text
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/<(script|style)\b[\s\S]*?<\/\1\s*>/gi, "")
    .replace(/<[^>]*>/g, "");
}

function pushRun(runs: TextRun[], text: string, style: RunStyle): void {
  if (!text) return;
  const last = runs[runs.length - 1];
  if (last && last.style === style) last.text += text;
  else runs.push({ text, style });
}

const INLINE_FORMS: [RegExp, (m: RegExpExecArray) => [string, RunStyle]][] = [
  [/^!\[([^\]]*)\]\(([^)]*)\)/, (m) => [`[Image: ${m[1]!.trim() ? m[1] : "image omitted"}]`, "regular"]],
  [/^\[([^\]]*)\]\(([^)]*)\)/, (m) => [m[2]!.trim() ? `${m[1]} (${m[2]})` : m[1]!, "regular"]],
  [/^\*\*([\s\S]+?)\*\*/, (m) => [m[1]!, "bold"]],
  [/^__([\s\S]+?)__/, (m) => [m[1]!, "bold"]],
  [/^\*([^*_\n]+)\*/, (m) => [m[1]!, "regular"]],
  [/^_([^*_\n]+)_/, (m) => [m[1]!, "regular"]],
  [/^`([^`]+)`/, (m) => [m[1]!, "code"]],
];
const PLAIN_RUN = /^[\s\S][^![*_`]*/;

export function markdownRuns(source: string): TextRun[] {
  const text = decodeReferences(stripHtml(source), NAMED_REFERENCES);
  const runs: TextRun[] = [];
  let rest = text;
  outer: while (rest) {
    for (const [form, make] of INLINE_FORMS) {
      const m = form.exec(rest);
      if (m) {
        const [t, style] = make(m);
        pushRun(runs, t, style);
        rest = rest.slice(m[0].length);
        continue outer;
      }
    }
    const plain = PLAIN_RUN.exec(rest)![0];
    pushRun(runs, plain, "regular");
    rest = rest.slice(plain.length);
  }
  return runs;
}

const FENCE = /^(`{3,}|~{3,})/;
const HEADING = /^(#{1,6})\s+(\S.*)$/;
const RULE = /^(-{3,}|\*{3,}|_{3,})$/;
const QUOTE = /^>/;
const UNORDERED = /^[-*+]\s+/;
const ORDERED = /^\d+[.)]\s+/;

function startsBlock(trimmed: string): boolean {
  return [FENCE, HEADING, RULE, QUOTE, UNORDERED, ORDERED].some((form) => form.test(trimmed));
}

export function parseMarkdown(text: string): DocumentReading {
  assertReadableDocumentText(text);
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const blocks: DocumentBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const trimmed = lines[i]!.trim();
    if (!trimmed) {
      i++;
      continue;
    }
    const fence = FENCE.exec(trimmed);
    if (fence) {
      const mark = fence[1]![0]!;
      const code: string[] = [];
      i++;
      while (i < lines.length && !lines[i]!.trim().startsWith(mark)) code.push(lines[i++]!);
      i++;
      blocks.push({ type: "code", text: code.join("\n") });
      continue;
    }
    const heading = HEADING.exec(trimmed);
    if (heading) {
      const level = Math.min(3, heading[1]!.length) as 1 | 2 | 3;
      blocks.push({ type: "heading", level, runs: markdownRuns(heading[2]!) });
      i++;
      continue;
    }
    if (RULE.test(trimmed)) {
      blocks.push({ type: "rule" });
      i++;
      continue;
    }
    if (QUOTE.test(trimmed)) {
      const parts: string[] = [];
      while (i < lines.length && QUOTE.test(lines[i]!.trim())) parts.push(lines[i++]!.trim().replace(/^> ?/, ""));
      blocks.push({ type: "quote", runs: markdownRuns(parts.join(" ")) });
      continue;
    }
    const listForm = UNORDERED.test(trimmed) ? UNORDERED : ORDERED.test(trimmed) ? ORDERED : null;
    if (listForm) {
      const items: TextRun[][] = [];
      while (i < lines.length && listForm.test(lines[i]!.trim())) items.push(markdownRuns(lines[i++]!.trim().replace(listForm, "")));
      blocks.push({ type: "list", ordered: listForm === ORDERED, items });
      continue;
    }
    const parts = [trimmed];
    i++;
    while (i < lines.length && lines[i]!.trim() && !startsBlock(lines[i]!.trim())) parts.push(lines[i++]!.trim());
    blocks.push({ type: "paragraph", runs: markdownRuns(parts.join(" ")) });
  }
  return finishReading(blocks);
}
