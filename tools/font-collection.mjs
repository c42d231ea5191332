// Font files from the machine's font packages as the PDF writers embed them.

import { readFileSync } from "node:fs";

/**
 * One face of a TrueType collection as a font file of its own: the face's table directory with
 * its tables copied after it, each on a four-byte boundary.
 */
export function faceOfCollection(ttc, index) {
  if (ttc.toString("latin1", 0, 4) !== "ttcf") throw new Error("not a font collection");
  const faces = ttc.readUInt32BE(8);
  if (index >= faces) throw new Error(`the collection has ${faces} faces`);
  const at = ttc.readUInt32BE(12 + 4 * index);
  const count = ttc.readUInt16BE(at + 4);
  const tables = [];
  for (let i = 0; i < count; i++) {
    const rec = at + 12 + 16 * i;
    tables.push({
      tag: ttc.subarray(rec, rec + 4),
      checksum: ttc.readUInt32BE(rec + 4),
      offset: ttc.readUInt32BE(rec + 8),
      length: ttc.readUInt32BE(rec + 12),
    });
  }
  const headerLength = 12 + 16 * count;
  let size = headerLength;
  for (const t of tables) size += (t.length + 3) & ~3;
  const out = Buffer.alloc(size);
  ttc.copy(out, 0, at, at + 12);
  let offset = headerLength;
  tables.forEach((t, i) => {
    const rec = 12 + 16 * i;
    t.tag.copy(out, rec);
    out.writeUInt32BE(t.checksum, rec + 4);
    out.writeUInt32BE(offset, rec + 8);
    out.writeUInt32BE(t.length, rec + 12);
    ttc.copy(out, offset, t.offset, t.offset + t.length);
    offset += (t.length + 3) & ~3;
  });
  return out;
}

/** The two PDF fonts as the build serves them under /fonts/. */
export function pdfFontFiles() {
  return {
    regular: faceOfCollection(readFileSync("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"), 0),
    bold: readFileSync("/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"),
  };
}
