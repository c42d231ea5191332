import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { corpusBytes, corpusFiles } from "../web/engine/corpus-test-support";
import { heicImageSize, inspectImageDimensions, sniffRasterFormat } from "../web/engine/images";
import { freshEnvironment, Session } from "./webdriver";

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
    const photos = corpusFiles("heic", ".heic");
    expect(photos.length).toBeGreaterThan(0);
    for (const name of photos) {
      const photo = corpusBytes(`heic/${name}`);
      const reply = await convert(photo);
      expect(reply.ok, `${name}: ${reply.error}`).toBe(true);
      const jpeg = new Uint8Array(Buffer.from(reply.base64 ?? "", "base64"));
      expect(sniffRasterFormat(jpeg), name).toBe("jpg");
      expect(inspectImageDimensions(jpeg), name).toEqual(heicImageSize(photo));
    }
  });

  it("refuses what is not a HEIC photo with the conversion sentence", async () => {
    const photo = corpusBytes(`heic/${corpusFiles("heic", ".heic")[0] ?? ""}`);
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
