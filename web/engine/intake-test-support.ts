/**
 * Intake as Node tests and benchmarks run it: pictures decoded and re-encoded by sharp in place of
 * the web view, and HEIC photos converted by the program's own helper (build/tessivane-heic), the
 * same converter the shell runs for tvn_convert_heic.
 */

import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import sharp from "sharp";
import { HEIC_DESKTOP_ERROR } from "./images";
import type { ImageCodec } from "./image-intake";
import type { IntakeFile } from "./intake";

export const HEIC_HELPER = new URL("../../build/tessivane-heic", import.meta.url).pathname;
export const heicHelperBuilt = (): boolean => existsSync(HEIC_HELPER);

export const sharpImageCodec: ImageCodec = {
  previewUrl: () => null,
  revokePreviewUrl: () => {},
  async decode(bytes) {
    const meta = await sharp(bytes).metadata();
    const size = meta.autoOrient ?? { width: meta.width, height: meta.height };
    return {
      width: size.width ?? 0,
      height: size.height ?? 0,
      async encode(width, height, format, quality) {
        const resized = sharp(bytes).rotate().resize(width, height, { fit: "fill" });
        const out = format === "jpg" ? resized.jpeg({ quality: Math.round(quality * 100) }) : resized.png();
        return new Uint8Array(await out.toBuffer());
      },
    };
  },
};

/** The shell's conversion run through its helper, with the shell's sentence on any failure. */
export async function convertHeicWithHelper(bytes: Uint8Array): Promise<Uint8Array> {
  const folder = mkdtempSync(join(tmpdir(), "tvn-heic-test-"));
  try {
    writeFileSync(join(folder, "photo.heic"), bytes);
    await new Promise<void>((resolve, reject) =>
      execFile(HEIC_HELPER, ["--quality", "92", join(folder, "photo.heic"), join(folder, "photo.jpg")], (error) =>
        error ? reject(new Error(HEIC_DESKTOP_ERROR)) : resolve(),
      ),
    );
    return new Uint8Array(readFileSync(join(folder, "photo.jpg")));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** A file for intake over bytes in memory, named as a user's file would be. */
export function intakeFile(name: string, bytes: Uint8Array, type = ""): IntakeFile {
  return new File([bytes as BlobPart], name, { type });
}
