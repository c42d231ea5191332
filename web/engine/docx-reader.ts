/**
 * The Word reader: the document text of a .docx as paragraphs, headings, lists and table rows.
 * Only two parts of the archive are read, each bounded while it inflates; no entity is expanded,
 * no macro file is opened and no picture is drawn (a paragraph with one says so).
 */

import { Unzip, UnzipInflate, type UnzipFile } from "fflate";
import { MAX_DOCUMENT_XML_CHARS, MAX_DOCX_PART_BYTES } from "./limits";
import {
  assertReadableDocumentText,
  characterOf,
  decodeUtf8,
  documentPlainText,
  finishReading,
  type DocumentBlock,
  type DocumentReading,
} from "./document-text";

const MAX_ENTRIES = 2048;
const READ_CHUNK = 1024;
const DOCUMENT_PART = "word/document.xml";
const TYPES_PART = "[Content_Types].xml";

const LEGACY_MESSAGE = "That looks like an older .doc file. Save it as .docx and try again.";
const TOO_MANY_ENTRIES_MESSAGE = "That Word file has too many archive entries.";
const DUPLICATE_PARTS_MESSAGE = "That Word file has duplicate document parts.";
const PART_TOO_LARGE_MESSAGE = "That Word file has a part that is too large to open.";
const NOT_OPENED_MESSAGE = "That Word file could not be opened.";
const MACROS_MESSAGE = "Macro-enabled Word files are not opened. Save a .docx without macros.";
const NO_TEXT_MESSAGE = "That Word file has no document text.";
const TOO_LONG_MESSAGE = "That Word file is too long to print.";
const XML_FEATURES_MESSAGE = "That Word file uses XML features we will not expand.";

class ReaderRefusal extends Error {}

function readParts(bytes: Uint8Array): Map<string, Uint8Array> {
  const chunks = new Map<string, Uint8Array[]>();
  const sizes = new Map<string, number>();
  let entries = 0;
  let total = 0;
  let failure: Error | null = null;
  const fail = (message: string) => {
    failure ??= new ReaderRefusal(message);
  };
  const unzip = new Unzip((file: UnzipFile) => {
    if (failure) return;
    entries++;
    if (entries > MAX_ENTRIES) return fail(TOO_MANY_ENTRIES_MESSAGE);
    const name = file.name.replace(/\\/g, "/");
    if (name !== DOCUMENT_PART && name !== TYPES_PART) return;
    if (chunks.has(name)) return fail(DUPLICATE_PARTS_MESSAGE);
    chunks.set(name, []);
    sizes.set(name, 0);
    file.ondata = (error, data) => {
      if (failure) return;
      if (error) return fail(NOT_OPENED_MESSAGE);
      const size = sizes.get(name)! + data.length;
      total += data.length;
      if (size > MAX_DOCX_PART_BYTES || total > 2 * MAX_DOCX_PART_BYTES) return fail(PART_TOO_LARGE_MESSAGE);
      sizes.set(name, size);
      chunks.get(name)!.push(data);
    };
    file.start();
  });
  unzip.register(UnzipInflate);
  try {
    for (let at = 0; at < bytes.length && !failure; at += READ_CHUNK) {
      unzip.push(bytes.subarray(at, at + READ_CHUNK), at + READ_CHUNK >= bytes.length);
    }
  } catch {
    fail(NOT_OPENED_MESSAGE);
  }
  if (failure) throw failure;
  const parts = new Map<string, Uint8Array>();
  for (const [name, list] of chunks) {
    const out = new Uint8Array(sizes.get(name)!);
    let at = 0;
    for (const c of list) {
      out.set(c, at);
      at += c.length;
    }
    parts.set(name, out);
  }
  return parts;
}

const XML_ENTITIES: Record<string, string> = { lt: "<", gt: ">", amp: "&", quot: '"', apos: "'" };

export function decodeXmlText(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#\d+|lt|gt|amp|quot|apos);/g, (_, body: string) => {
    if (body[0] !== "#") return XML_ENTITIES[body]!;
    const hex = body[1] === "x" || body[1] === "X";
    return characterOf(parseInt(body.slice(hex ? 2 : 1), hex ? 16 : 10));
  });
}

function attribute(attributes: string, name: string): string | undefined {
  const m = new RegExp(`(?:^|\\s)(?:[\\w.-]+:)?${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`, "i").exec(attributes);
  return m ? (m[1] ?? m[2]) : undefined;
}

const HEADING_STYLES: Record<string, 1 | 2 | 3> = {
  title: 1,
  heading1: 1,
  "heading 1": 1,
  heading2: 2,
  "heading 2": 2,
  heading3: 3,
  "heading 3": 3,
};

function documentBlocks(xml: string): DocumentBlock[] {
  const blocks: DocumentBlock[] = [];
  let inText = false;
  let text = "";
  let level: 1 | 2 | 3 | 0 = 0;
  let listItem = false;
  let picture = false;
  let tableDepth = 0;
  let cell: string[] = [];
  let row: string[] = [];
  const tokens = /<!--[\s\S]*?-->|<\?[\s\S]*?\?>|<(\/?)([A-Za-z_][\w.:-]*)([^>]*?)(\/?)>|([^<]+)/g;
  for (let m; (m = tokens.exec(xml)); ) {
    if (m[5] !== undefined) {
      if (inText) text += decodeXmlText(m[5]);
      continue;
    }
    if (m[2] === undefined) continue;
    const closing = m[1] === "/";
    const selfClosing = m[4] === "/";
    const name = m[2].replace(/^.*:/, "").toLowerCase();
    const attrs = m[3] ?? "";
    if (name === "t") {
      inText = !closing && !selfClosing;
    } else if (name === "br" || name === "cr" || name === "tab") {
      if (!closing) text += " ";
    } else if (name === "pstyle" && !closing) {
      level = HEADING_STYLES[(attribute(attrs, "val") ?? "").toLowerCase()] ?? level;
    } else if (name === "numpr" && !closing) {
      listItem = true;
    } else if ((name === "drawing" || name === "pict") && !closing) {
      picture = true;
    } else if (name === "tbl") {
      if (!selfClosing) tableDepth = Math.max(0, tableDepth + (closing ? -1 : 1));
    } else if (name === "tc" && closing) {
      row.push(cell.join(" "));
      cell = [];
    } else if (name === "tr" && closing) {
      const cells = row.map((c) => c.trim()).filter(Boolean);
      if (cells.length) blocks.push({ type: "paragraph", runs: [{ text: cells.join(" | "), style: "regular" }] });
      row = [];
    } else if (name === "p" && !closing && !selfClosing) {
      text = "";
      level = 0;
      listItem = false;
      picture = false;
    } else if (name === "p" && closing) {
      let content = text.replace(/\s+/g, " ").trim();
      if (picture && !content.includes("[Image:")) content = content ? `${content} [Image omitted]` : "[Image omitted]";
      const runs = [{ text: content, style: "regular" as const }];
      if (!content) {
        // nothing to print
      } else if (tableDepth > 0) cell.push(content);
      else if (listItem) {
        const last = blocks[blocks.length - 1];
        if (last?.type === "list" && !last.ordered) last.items.push(runs);
        else blocks.push({ type: "list", ordered: false, items: [runs] });
      } else if (level) blocks.push({ type: "heading", level, runs });
      else blocks.push({ type: "paragraph", runs });
      text = "";
      level = 0;
      listItem = false;
      picture = false;
    }
  }
  return blocks;
}

export function extractDocx(bytes: Uint8Array): DocumentReading {
  if (bytes.length >= 8 && bytes[0] === 0xd0 && bytes[1] === 0xcf && bytes[2] === 0x11 && bytes[3] === 0xe0) {
    throw new Error(LEGACY_MESSAGE);
  }
  let parts: Map<string, Uint8Array>;
  try {
    parts = readParts(bytes);
  } catch (error) {
    throw new Error(error instanceof ReaderRefusal ? error.message : NOT_OPENED_MESSAGE);
  }
  const types = parts.get(TYPES_PART);
  if (types && /macroenabled/i.test(new TextDecoder("latin1").decode(types))) throw new Error(MACROS_MESSAGE);
  const documentPart = parts.get(DOCUMENT_PART);
  if (!documentPart) throw new Error(NO_TEXT_MESSAGE);
  const xml = decodeUtf8(documentPart);
  if (xml.length > MAX_DOCUMENT_XML_CHARS) throw new Error(TOO_LONG_MESSAGE);
  if (/<!(ENTITY|DOCTYPE)/i.test(xml)) throw new Error(XML_FEATURES_MESSAGE);
  const blocks = documentBlocks(xml);
  assertReadableDocumentText(documentPlainText(blocks));
  return finishReading(blocks);
}
