import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { heicImageSize, inspectImageDimensions, sniffRasterFormat } from "../web/engine/images";
import { freshEnvironment, Session } from "./webdriver";

const CORPUS = join(__dirname, "../../shared/corpus/heic");
const CONVERT_FAILED = "This HEIC photo could not be converted. Save it as JPG or PNG and try again.";

// Sends bytes (or, for `json`, a JSON body) to tvn_convert_heic through the page's command client;
// the JPEG comes back as base64, which WebDriver carries far more compactly than a list of numbers.
const CONVERT = `
  const [data, json, done] = arguments;
  const body = json ? { bytes: data } : new Uint8Array(data).buffer;
  window.__TESSIVANE__.invoke("tvn_convert_heic", body).then(
    (value) => {
      const bytes = new Uint8Array(value);
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      done({ ok: true, base64: btoa(text) });
    },
    (error) => done({ ok: false, error: error instanceof Error ? error.message : String(error) }));`;

type Reply = { ok: boolean; base64?: string; error?: string };

describe("HEIC photos through the real program", () => {
  let session: Session;
  const convert = (bytes: Uint8Array, json = false) => session.executeAsync<Reply>(CONVERT, Array.from(bytes), json);

  beforeAll(async () => {
    session = await Session.startShown(freshEnvironment());
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("converts every corpus photo to a JPEG of its main image's size", async () => {
    const photos = readdirSync(CORPUS).filter((name) => name.endsWith(".heic"));
    expect(photos.length).toBeGreaterThan(0);
    for (const name of photos) {
      const photo = new Uint8Array(readFileSync(join(CORPUS, name)));
      const reply = await convert(photo);
      expect(reply.ok, `${name}: ${reply.error}`).toBe(true);
      const jpeg = new Uint8Array(Buffer.from(reply.base64 ?? "", "base64"));
      expect(sniffRasterFormat(jpeg), name).toBe("jpg");
      expect(inspectImageDimensions(jpeg), name).toEqual(heicImageSize(photo));
    }
  });

  it("refuses what is not a HEIC photo with the conversion sentence", async () => {
    const photo = new Uint8Array(readFileSync(join(CORPUS, readdirSync(CORPUS)[0] ?? "")));
    for (const [bytes, json] of [
      [photo.subarray(0, 11), false],
      [new TextEncoder().encode("not a photo at all"), false],
      [photo, true],
    ] as const) {
      const reply = await convert(bytes, json);
      expect(reply).toEqual({ ok: false, error: CONVERT_FAILED });
    }
  });
});
