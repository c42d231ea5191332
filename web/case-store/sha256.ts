/**
 * SHA-256 of byte arrays, remembered per view of a buffer. A save meets the same bytes again and
 * again (every save of a project walks all its files), so each is hashed once. The memo is keyed
 * by the buffer and the view's offset and length: two views of one buffer are two files.
 */

import { sha256Of } from "@/engine";

const memo = new WeakMap<ArrayBufferLike, Map<string, string>>();

/** The lower-case hex SHA-256 of the bytes; `onHashed` hears how many bytes were actually hashed. */
export async function sha256OfBytes(bytes: Uint8Array, onHashed?: (byteCount: number) => void): Promise<string> {
  const viewKey = `${bytes.byteOffset}:${bytes.byteLength}`;
  const known = memo.get(bytes.buffer)?.get(viewKey);
  if (known !== undefined) return known;
  const value = await sha256Of(bytes);
  onHashed?.(bytes.byteLength);
  let views = memo.get(bytes.buffer);
  if (!views) {
    views = new Map();
    memo.set(bytes.buffer, views);
  }
  views.set(viewKey, value);
  return value;
}
