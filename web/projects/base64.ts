/**
 * Standard base64 (RFC 4648 alphabet, with padding) for the one-file project backup and the
 * recovery dump. Both hold tens of megabytes of bytes as text, so encoding writes ASCII straight
 * into a byte array of the exact final size (no intermediate strings), and decoding is strict: a
 * character outside the alphabet or padding anywhere but the end makes the text unreadable.
 */

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const PAD = 61; // "="

const ENCODE = new Uint8Array(64);
const DECODE = new Int16Array(128).fill(-1);
for (let i = 0; i < 64; i += 1) {
  ENCODE[i] = ALPHABET.charCodeAt(i);
  DECODE[ALPHABET.charCodeAt(i)] = i;
}

/** The length of the base64 text of `byteLength` bytes. */
export function base64Length(byteLength: number): number {
  return Math.ceil(byteLength / 3) * 4;
}

/** The number of bytes a base64 text stands for, without decoding it (padding taken off). */
export function base64DecodedLength(text: string): number {
  let padding = 0;
  if (text.endsWith("==")) padding = 2;
  else if (text.endsWith("=")) padding = 1;
  return Math.max(0, Math.floor((text.length * 3) / 4) - padding);
}

/** Writes the base64 text of `bytes` as ASCII into `out` at `at`; returns the position after it. */
export function encodeBase64Into(bytes: Uint8Array, out: Uint8Array, at: number): number {
  const whole = bytes.length - (bytes.length % 3);
  let o = at;
  for (let i = 0; i < whole; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o] = ENCODE[n >>> 18]!;
    out[o + 1] = ENCODE[(n >>> 12) & 63]!;
    out[o + 2] = ENCODE[(n >>> 6) & 63]!;
    out[o + 3] = ENCODE[n & 63]!;
    o += 4;
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const n = (bytes[whole]! << 16) | (rest === 2 ? bytes[whole + 1]! << 8 : 0);
    out[o] = ENCODE[n >>> 18]!;
    out[o + 1] = ENCODE[(n >>> 12) & 63]!;
    out[o + 2] = rest === 2 ? ENCODE[(n >>> 6) & 63]! : PAD;
    out[o + 3] = PAD;
    o += 4;
  }
  return o;
}

// A whole number of 3-byte groups, so no slice but the last is padded.
const SLICE = 32_766;
const latin1 = new TextDecoder("latin1");

/** The base64 text of `bytes`, encoded in slices of about 32 KiB. */
export function encodeBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  const buffer = new Uint8Array(base64Length(SLICE));
  for (let start = 0; start < bytes.length; start += SLICE) {
    const slice = bytes.subarray(start, Math.min(bytes.length, start + SLICE));
    const end = encodeBase64Into(slice, buffer, 0);
    parts.push(latin1.decode(buffer.subarray(0, end)));
  }
  return parts.join("");
}

/** The bytes of a base64 text, or null when it is not well-formed standard base64. */
export function decodeBase64(text: string): Uint8Array | null {
  if (text.length % 4 !== 0) return null;
  const length = base64DecodedLength(text);
  const out = new Uint8Array(length);
  let o = 0;
  const end = text.length;
  for (let i = 0; i < end; i += 4) {
    const c0 = text.charCodeAt(i);
    const c1 = text.charCodeAt(i + 1);
    const c2 = text.charCodeAt(i + 2);
    const c3 = text.charCodeAt(i + 3);
    const last = i + 4 === end;
    const a = c0 < 128 ? DECODE[c0]! : -1;
    const b = c1 < 128 ? DECODE[c1]! : -1;
    if (a < 0 || b < 0) return null;
    if (last && c2 === PAD) {
      if (c3 !== PAD || (b & 15) !== 0) return null;
      out[o++] = (a << 2) | (b >> 4);
      break;
    }
    const c = c2 < 128 ? DECODE[c2]! : -1;
    if (c < 0) return null;
    if (last && c3 === PAD) {
      if ((c & 3) !== 0) return null;
      out[o++] = (a << 2) | (b >> 4);
      out[o++] = ((b & 15) << 4) | (c >> 2);
      break;
    }
    const d = c3 < 128 ? DECODE[c3]! : -1;
    if (d < 0) return null;
    out[o++] = (a << 2) | (b >> 4);
    out[o++] = ((b & 15) << 4) | (c >> 2);
    out[o++] = ((c & 3) << 6) | d;
  }
  return o === length ? out : null;
}
