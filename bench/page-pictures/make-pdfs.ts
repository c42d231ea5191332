/**
 * The benchmark's two files: 2,000 pages of text, and 2,000 scanned pages (a greyscale JPEG of
 * letter size at about 130 dpi on each, about 40 kB apiece, each embedded on its own as a scanner does).
 */

import { createCanvas } from "@napi-rs/canvas";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { writeFileSync } from "node:fs";
import sharp from "sharp";

const [textPath, scanPath] = process.argv.slice(2) as [string, string];
const PAGES = 2000;
const W = 1100;
const H = 1424;

{
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= PAGES; n++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Deposition transcript, page ${n}`, { x: 72, y: 720, size: 14, font });
    for (let line = 0; line < 40; line++) {
      page.drawText(`${String(line + 1).padStart(2)}  Q. And what happened after the meeting on line ${line + 1} of page ${n}?`, { x: 72, y: 690 - line * 15, size: 10, font });
    }
  }
  writeFileSync(textPath, await doc.save());
}

{
  const doc = await PDFDocument.create();
  const scans: Uint8Array[] = [];
  for (let i = 0; i < 8; i++) {
    const canvas = createCanvas(W, H);
    const g = canvas.getContext("2d");
    g.fillStyle = "#f3f1ea";
    g.fillRect(0, 0, W, H);
    g.fillStyle = "#333";
    for (let line = 0; line < 26; line++) {
      for (let word = 0; word < 12; word++) {
        const w = 30 + ((line * 7 + word * 13 + i * 5) % 60);
        g.fillRect(130 + word * 71, 155 + line * 44, w * 0.86, 10);
      }
    }
    // Scanner noise, so the JPEG is the size of a real scan.
    const image = g.getImageData(0, 0, W, H);
    let seed = 17 + i;
    for (let p = 0; p < image.data.length; p += 4) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      const d = (seed % 3) - 1;
      image.data[p] = Math.max(0, Math.min(255, image.data[p]! + d));
      image.data[p + 1] = image.data[p]!;
      image.data[p + 2] = image.data[p]!;
    }
    g.putImageData(image, 0, 0);
    const grey = sharp(Buffer.from(image.data.buffer), { raw: { width: W, height: H, channels: 4 } }).greyscale().toColourspace("b-w");
    scans.push(new Uint8Array(await grey.jpeg({ quality: 28 }).toBuffer()));
  }
  for (let n = 0; n < PAGES; n++) {
    const image = await doc.embedJpg(scans[n % scans.length]!);
    const page = doc.addPage([612, 792]);
    page.drawImage(image, { x: 0, y: 0, width: 612, height: 792 });
  }
  writeFileSync(scanPath, await doc.save());
}
