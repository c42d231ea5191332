/**
 * The e-mail reader: a saved message (also Mail's form with a byte-count first line) as a heading,
 * its From, To, Cc and Date lines, the body, small inline pictures and the list of attachments it
 * could not print. MIME parts and nesting are bounded; remote pictures are never fetched.
 */

import {
  assertReadableDocumentText,
  characterOf,
  type DocumentBlock,
  type DocumentReading,
  type TextRun,
} from "./document-text";
import { measureRasterHeader } from "./images";

const MAX_PARTS = 40;
const MAX_DEPTH = 8;
const MAX_PICTURES = 8;
const MAX_PICTURE_BYTES = 8_000_000;

const EMPTY_MESSAGE = "That email is empty.";
const TOO_MANY_PARTS_MESSAGE = "That email has too many parts to open safely.";
const TOO_DEEP_MESSAGE = "That email is nested too deeply to open safely.";
const NO_TEXT_MESSAGE = "That email has no readable text.";

// Photo markers in the body text: a private-use pair around the picture's reference.
const MARK_OPEN = "\ue000";
const MARK_CLOSE = "\ue001";

interface Picture {
  cid: string;
  location: string;
  name: string;
  bytes: Uint8Array;
  format: "png" | "jpg";
}

interface Reading {
  parts: number;
  plain: string[];
  html: string[];
  pictures: Picture[];
  attachments: string[];
  incomplete: boolean;
}

const latin1Bytes = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);

function decodeCharset(bytes: Uint8Array, charset: string): string {
  const name = charset.trim().toLowerCase().replace(/_/g, "-");
  const label =
    name === "latin1" || name === "iso-8859-1"
      ? "iso-8859-1"
      : name === "windows-1252" || name === "cp1252"
        ? "windows-1252"
        : "utf-8";
  try {
    // Browsers read iso-8859-1 as windows-1252; a strict byte-for-byte reading keeps C1 bytes.
    if (label === "iso-8859-1") return latin1(bytes);
    return new TextDecoder(label).decode(bytes);
  } catch {
    return new TextDecoder("utf-8").decode(bytes);
  }
}

/** Charsets named in encoded words and RFC 2231 values: any label the platform knows, else UTF-8. */
function decodeNamedCharset(bytes: Uint8Array, charset: string): string {
  try {
    return new TextDecoder(charset.trim().toLowerCase().replace(/_/g, "-") || "utf-8").decode(bytes);
  } catch {
    return new TextDecoder("utf-8").decode(bytes);
  }
}

function strictUtf8(text: string): string | null {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(latin1Bytes(text));
  } catch {
    return null;
  }
}

function base64Bytes(text: string): Uint8Array | null {
  const clean = text.replace(/\s+/g, "");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) return null;
  try {
    return latin1Bytes(atob(clean));
  } catch {
    return null;
  }
}

function decodeEncodedWords(value: string): string {
  return value
    .replace(/(=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=)\s+(?==\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=)/g, "$1")
    .replace(/=\?([^?\s]+)\?([bBqQ])\?([^?\s]*)\?=/g, (all, charset: string, encoding: string, text: string) => {
      let bytes: Uint8Array | null;
      if (encoding.toUpperCase() === "B") bytes = base64Bytes(text);
      else bytes = latin1Bytes(text.replace(/_/g, " ").replace(/=([0-9A-Fa-f]{2})/g, (_, h: string) => String.fromCharCode(parseInt(h, 16))));
      return bytes ? decodeNamedCharset(bytes, charset.replace(/\*.*$/, "")) : all;
    });
}

function headerValue(raw: string): string {
  const decoded = decodeEncodedWords(raw.trim());
  if ([...decoded].every((c) => c.charCodeAt(0) < 0x100)) return strictUtf8(decoded) ?? decoded;
  return decoded;
}

function splitMessage(text: string): { headers: Map<string, string>; body: string } {
  const blank = /\r?\n\r?\n/.exec(text);
  const head = blank ? text.slice(0, blank.index) : text;
  const body = blank ? text.slice(blank.index + blank[0].length) : "";
  const headers = new Map<string, string>();
  const lines: string[] = [];
  for (const line of head.split(/\r?\n/)) {
    if (/^[ \t]/.test(line) && lines.length) lines[lines.length - 1] += " " + line.trim();
    else lines.push(line);
  }
  for (const line of lines) {
    const m = /^([^:\s]+)\s*:(.*)$/.exec(line);
    if (!m) continue;
    const name = m[1]!.toLowerCase();
    const value = headerValue(m[2]!);
    headers.set(name, headers.has(name) ? `${headers.get(name)}, ${value}` : value);
  }
  return { headers, body };
}

/** A header's main value and parameters (lower-cased names, quotes removed). */
function parameters(value: string | undefined): { main: string; params: Map<string, string> } {
  const params = new Map<string, string>();
  if (!value) return { main: "", params };
  const pieces = value.match(/(?:[^;"]+|"(?:[^"\\]|\\.)*")+/g) ?? [];
  const main = (pieces.shift() ?? "").trim().toLowerCase();
  for (const piece of pieces) {
    const eq = piece.indexOf("=");
    if (eq < 0) continue;
    const name = piece.slice(0, eq).trim().toLowerCase();
    let v = piece.slice(eq + 1).trim();
    if (v.startsWith('"') && v.endsWith('"') && v.length >= 2) v = v.slice(1, -1).replace(/\\(.)/g, "$1");
    params.set(name, v);
  }
  return { main, params };
}

/** An RFC 2231 value: charset'language'percent-encoded bytes; never fails on a strange charset. */
export function decodeRfc2231(value: string): string {
  const m = /^([^']*)'[^']*'([\s\S]*)$/.exec(value);
  const charset = m ? m[1]! : "utf-8";
  const encoded = m ? m[2]! : value;
  const bytes: number[] = [];
  for (let i = 0; i < encoded.length; i++) {
    const c = encoded[i]!;
    if (c === "%" && /^[0-9A-Fa-f]{2}$/.test(encoded.slice(i + 1, i + 3))) {
      bytes.push(parseInt(encoded.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      const code = c.charCodeAt(0);
      if (code < 0x80) bytes.push(code);
      else bytes.push(...new TextEncoder().encode(c));
    }
  }
  return decodeNamedCharset(Uint8Array.from(bytes), charset || "utf-8");
}

function fileNameOf(disposition: Map<string, string>, type: Map<string, string>): string {
  for (const [params, key] of [
    [disposition, "filename*"],
    [disposition, "filename"],
    [type, "name*"],
    [type, "name"],
  ] as const) {
    const v = params.get(key);
    if (v === undefined) continue;
    return key.endsWith("*") ? decodeRfc2231(v) : headerValue(v.replace(/^"|"$/g, ""));
  }
  return "";
}

function transferDecoded(body: string, encoding: string): Uint8Array {
  const e = encoding.trim().toLowerCase();
  if (e === "base64") return base64Bytes(body) ?? latin1Bytes(body);
  if (e === "quoted-printable") {
    return latin1Bytes(
      body.replace(/=\r?\n/g, "").replace(/=([0-9A-Fa-f]{2})/g, (_, h: string) => String.fromCharCode(parseInt(h, 16))),
    );
  }
  return latin1Bytes(body);
}

function normaliseId(value: string): string {
  let v = value.trim().replace(/^<|>$/g, "").replace(/^cid:/i, "");
  try {
    v = decodeURIComponent(v);
  } catch {
    // kept as it is when its percent-encoding is not valid
  }
  return v.toLowerCase();
}

const PICTURE_NAME = /\.(jpe?g|png|gif|webp|heic|heif|avif|bmp|tiff?|svg)$/i;

function readPart(text: string, depth: number, r: Reading): void {
  r.parts++;
  if (r.parts > MAX_PARTS) throw new Error(TOO_MANY_PARTS_MESSAGE);
  if (depth > MAX_DEPTH) throw new Error(TOO_DEEP_MESSAGE);
  const { headers, body } = splitMessage(text);
  const type = parameters(headers.get("content-type"));
  const disposition = parameters(headers.get("content-disposition"));
  if (type.main.startsWith("multipart/")) {
    const boundary = type.params.get("boundary");
    if (!boundary) return;
    for (let piece of body.split("--" + boundary)) {
      if (!piece || piece.startsWith("--")) continue;
      piece = piece.replace(/^\r?\n/, "").replace(/\r?\n$/, "");
      if (!piece.trim()) continue;
      readPart(piece, depth + 1, r);
    }
    return;
  }
  const name = fileNameOf(disposition.params, type.params);
  const isAttachment = disposition.main === "attachment" || (name !== "" && !type.main.startsWith("text/"));
  const encoding = headers.get("content-transfer-encoding") ?? "";
  const list = () => {
    r.incomplete = true;
    if (name) r.attachments.push(name);
    else if (isAttachment) r.attachments.push("unnamed attachment");
  };
  if (type.main.startsWith("image/") || PICTURE_NAME.test(name)) {
    const bytes = transferDecoded(body, encoding);
    const png = bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47;
    const jpg = bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;
    let ok = (png || jpg) && bytes.length <= MAX_PICTURE_BYTES && r.pictures.length < MAX_PICTURES;
    if (ok) {
      try {
        measureRasterHeader(bytes, png ? "png" : "jpg");
      } catch {
        ok = false;
      }
    }
    if (!ok) return list();
    r.pictures.push({
      cid: normaliseId(headers.get("content-id") ?? headers.get("x-attachment-id") ?? ""),
      location: normaliseId(headers.get("content-location") ?? ""),
      name: name || "Photograph",
      bytes,
      format: png ? "png" : "jpg",
    });
    return;
  }
  if ((isAttachment && !type.main.startsWith("text/")) || type.main === "application/ms-tnef" || name.toLowerCase() === "winmail.dat") {
    return list();
  }
  if (type.main === "" || type.main === "text/plain" || type.main === "text/html") {
    const text = decodeCharset(transferDecoded(body, encoding), type.params.get("charset") ?? "utf-8");
    (type.main === "text/html" ? r.html : r.plain).push(text);
    return;
  }
  r.incomplete = true;
  if (name) r.attachments.push(name);
}

const HTML_NAMED: Record<string, string> = {
  nbsp: " ",
  zwnj: "",
  zwj: "",
  mdash: "\u2014",
  ndash: "\u2013",
  rsquo: "\u2019",
  apos: "'",
  lsquo: "\u2018",
  rdquo: "\u201d",
  quot: '"',
  ldquo: "\u201c",
  lt: "<",
  gt: ">",
  amp: "&",
};

function decodeHtmlReferences(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#\d+|[a-zA-Z]+);/g, (all, body: string) => {
    if (body[0] === "#") {
      const hex = body[1] === "x" || body[1] === "X";
      return characterOf(parseInt(body.slice(hex ? 2 : 1), hex ? 16 : 10));
    }
    return HTML_NAMED[body.toLowerCase()] ?? all;
  });
}

function tidySpaces(text: string): string {
  return text
    .replace(/[ \t]+(?=\r?\n)/g, "")
    .replace(/[ \t]+/g, " ")
    .replace(/(\r?\n){3,}/g, "\n\n")
    .trim();
}

const isLocalSource = (src: string) => /^cid:/i.test(src) || !/^(https?:|data:|\/\/)/i.test(src);

function htmlText(html: string, images: string[]): string {
  let out = html.replace(/<!--[\s\S]*?-->/g, "").replace(/<(script|style)\b[\s\S]*?<\/\1\s*>/gi, "");
  out = out.replace(/<(\/?)([a-zA-Z][\w:-]*)([^>]*)>/g, (_, closing: string, tag: string, attrs: string) => {
    const name = tag.toLowerCase();
    if (name === "br") return "\n";
    if (closing) {
      if (name === "p" || /^h[1-6]$/.test(name)) return "\n\n";
      if (name === "div" || name === "tr" || name === "li") return "\n";
      if (name === "td" || name === "th") return " ";
      return " ";
    }
    if (name === "li") return "- ";
    if (name === "img") {
      const src = /\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(attrs);
      const source = src ? (src[1] ?? src[2] ?? src[3] ?? "") : "";
      images.push(source);
      if (source && isLocalSource(source)) return `\n${MARK_OPEN}${source}${MARK_CLOSE}\n`;
      const alt = /\balt\s*=\s*(?:"([^"]*)"|'([^']*)')/i.exec(attrs);
      const altText = alt ? (alt[1] ?? alt[2] ?? "").trim() : "";
      return altText ? ` [${altText}] ` : "\n";
    }
    return " ";
  });
  return tidySpaces(decodeHtmlReferences(out));
}

const TRACKING = /utm_|lipi=|midToken|midSig|trk=|trkEmail|otpToken|eid=|fbclid=|mc_eid/;
const TRACKING_HOSTS = /click\.|email\.|comm\/|safelinks\.protection/;
const ADDRESS = /https?:\/\/[^\s<>"]+/g;

function cleanText(text: string): string {
  let out = text.replace(/([^\s(\[<"'])(https?:\/\/)/g, "$1 $2");
  out = out.replace(/(https?:\/\/[^\s<>"]*)\r?\n(?=[^\s<>"]*[/?=&%])([^\s<>"]+)/g, "$1$2");
  out = out.replace(/https?:\/\/[^\s<>"]+/g, (address) => {
    const trimmed = address.replace(/[),.;]+$/, "");
    let drop = trimmed.length > 64;
    try {
      const url = new URL(trimmed);
      if (TRACKING.test(url.search) || TRACKING_HOSTS.test(url.host + url.pathname)) drop = true;
    } catch {
      // an address that does not parse is judged by its length alone
    }
    return drop ? "" : address;
  });
  out = out.replace(/\(\s*\)|\[\s*\]/g, "");
  return tidySpaces(out);
}

function addressShare(text: string): number {
  if (!text.length) return 0;
  let n = 0;
  for (const m of text.matchAll(ADDRESS)) n += m[0].length;
  return n / text.length;
}

function pictureKeys(p: Picture): Set<string> {
  const keys = new Set<string>();
  for (const key of [p.cid, p.location, p.name.toLowerCase()]) {
    if (!key) continue;
    const last = key.split("/").pop() ?? key;
    for (const k of [key, key.split("@")[0]!, last, last.split("@")[0]!]) if (k) keys.add(k);
  }
  return keys;
}

function referenceKeys(reference: string): string[] {
  const id = normaliseId(reference);
  const last = id.split("/").pop() ?? id;
  return [id, id.split("@")[0]!, last, last.split("@")[0]!].filter(Boolean);
}

const paragraph = (text: string): DocumentBlock => ({ type: "paragraph", runs: [{ text, style: "regular" }] });

export function extractEml(bytes: Uint8Array): DocumentReading {
  let text = latin1(bytes);
  if (text.startsWith("From ")) text = text.replace(/^[^\n]*\n?/, "");
  const count = /^(\d+)\r?\n/.exec(text);
  if (count && Number(count[1]) > 0) text = text.slice(count[0].length, count[0].length + Number(count[1]));
  if (!text.trim()) throw new Error(EMPTY_MESSAGE);

  const r: Reading = { parts: 0, plain: [], html: [], pictures: [], attachments: [], incomplete: false };
  readPart(text, 0, r);
  const { headers } = splitMessage(text);

  const images: string[] = [];
  const rawPlain = r.plain.map((b) => b.trim()).join("\n\n");
  const rawHtml = r.html.map((h) => htmlText(h, images)).join("\n\n");
  const plain = cleanText(rawPlain);
  const html = cleanText(rawHtml);
  const useHtml = !plain || (html !== "" && addressShare(rawPlain) - addressShare(rawHtml) > 0.04);
  const body = useHtml ? html : plain;

  const subject = headers.get("subject")?.trim() || "(no subject)";
  const blocks: DocumentBlock[] = [{ type: "heading", level: 1, runs: [{ text: subject, style: "regular" }] }];
  let anyHeader = false;
  for (const [key, label] of [
    ["from", "From"],
    ["to", "To"],
    ["cc", "Cc"],
    ["date", "Date"],
  ] as const) {
    const value = headers.get(key);
    if (value === undefined) continue;
    anyHeader = true;
    blocks.push(paragraph(`${label}: ${value}`));
  }
  if (anyHeader) blocks.push({ type: "rule" });

  const placed = new Set<Picture>();
  let bodyHasText = false;
  const bodyText: string[] = [];
  const markerForm = new RegExp(`${MARK_OPEN}([^${MARK_CLOSE}]*)${MARK_CLOSE}`);
  for (const line of body.split(/\r?\n/)) {
    const marker = markerForm.exec(line);
    if (marker) {
      bodyText.push("Photograph");
      const keys = referenceKeys(marker[1]!);
      const picture = r.pictures.find((p) => !placed.has(p) && keys.some((k) => pictureKeys(p).has(k)));
      if (picture) {
        placed.add(picture);
        blocks.push({ type: "image", bytes: picture.bytes, format: picture.format, name: picture.name });
      } else r.incomplete = true;
      continue;
    }
    if (!line.trim()) continue;
    bodyHasText = true;
    bodyText.push(line);
    blocks.push(paragraph(line.trim()));
  }
  const rest = r.pictures.filter((p) => !placed.has(p));
  if (rest.length) {
    if (bodyHasText || placed.size > 0) blocks.push({ type: "heading", level: 2, runs: [{ text: "Photographs", style: "regular" }] });
    for (const p of rest) blocks.push({ type: "image", bytes: p.bytes, format: p.format, name: p.name });
  }
  if (r.attachments.length) {
    blocks.push({ type: "heading", level: 2, runs: [{ text: "Attachments", style: "regular" }] });
    blocks.push({ type: "list", ordered: false, items: r.attachments.map((a): TextRun[] => [{ text: a, style: "regular" }]) });
  }

  // Web pictures are never fetched: one that no attached picture stands for leaves the print short.
  for (const source of images) {
    if (!source) continue;
    const keys = referenceKeys(source);
    const matched = r.pictures.some((p) => {
      const own = pictureKeys(p);
      return isLocalSource(source) ? keys.some((k) => own.has(k)) : p.location !== "" && normaliseId(source) === p.location;
    });
    if (!matched) r.incomplete = true;
  }

  const plainText = [subject, headers.get("from") ?? "", headers.get("to") ?? "", bodyText.join(" "), ...r.pictures.map((p) => p.name), ...r.attachments]
    .join(" ")
    .replace(/\s+/g, " ")
    .trim();
  assertReadableDocumentText(plainText);
  if (!plainText || plainText === "(no subject)") throw new Error(NO_TEXT_MESSAGE);
  return { blocks, plainText, emailImportIncomplete: r.incomplete };
}

function latin1(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 8192) out += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return out;
}
