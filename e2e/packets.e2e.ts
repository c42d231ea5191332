import { readFileSync } from "node:fs";
import { PDFDocument } from "pdf-lib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { fontFiles, outlineEntries, qpdfCheck, textPages } from "../web/builders/pdf-tools.test-support";
import { freshEnvironment, Session } from "./webdriver";

const CORPUS = new URL("../../shared/corpus/pdf/", import.meta.url).pathname;

// Builds a packet in the file-processing worker as the page does: the fonts the page serves, the
// sources' bytes, one request, one reply; the PDF comes back to the test as base64.
const BUILD_IN_WORKER = `
  const [packet, sources, pages, done] = arguments;
  const bytesOf = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const base64Of = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  (async () => {
    const [regular, bold] = await Promise.all(["/fonts/WenQuanYiMicroHei.ttf", "/fonts/NotoSans-Bold.ttf"].map(
      async (path) => new Uint8Array(await (await fetch(path)).arrayBuffer())));
    const held = sources.map((s) => ({ id: s.id, fileName: s.fileName, pageCount: s.pageCount,
      printable: { kind: "pdf", pdf: { bytes: bytesOf(s.base64), pageCount: s.pageCount } }, original: null }));
    const worker = new Worker("/file-processing.worker.mjs", { type: "module", name: "oskavel-file-processing" });
    const timer = setTimeout(() => done({ timedOut: true }), 90000);
    worker.onmessage = (event) => {
      clearTimeout(timer);
      worker.terminate();
      const reply = event.data;
      if (!reply.ok) return done({ error: reply.error });
      done({ pdf: base64Of(reply.result.pdfBytes), pageCount: reply.result.pageCount });
    };
    worker.onerror = (event) => {
      clearTimeout(timer);
      done({ workerError: String(event.message ?? event) });
    };
    worker.postMessage({ operation: "buildPacketExportArtifacts", args: [packet, [], held, { regular, bold }, pages] });
  })().catch((error) => done({ error: String(error) }));`;

type Built = { pdf?: string; pageCount?: number; error?: string; workerError?: string; timedOut?: boolean };

describe("packets in the real program", () => {
  let session: Session;

  beforeAll(async () => {
    session = await Session.start(freshEnvironment());
  });
  afterAll(async () => {
    await session?.stop();
  });

  it("builds an inside-index Bates packet in the file-processing worker", async () => {
    const sources = [
      { id: "src-trace", fileName: "tracemonkey.pdf", pageCount: 14 },
      { id: "src-rot", fileName: "rotation.pdf", pageCount: 2 },
    ].map((s) => ({ ...s, base64: readFileSync(CORPUS + s.fileName).toString("base64") }));
    const packet = {
      items: [
        { id: "row-1", kind: "source-pages", sourceId: "src-trace", start: 1, end: 3 },
        { id: "row-2", kind: "source-pages", sourceId: "src-rot", start: 1, end: 2 },
      ],
      exportMode: "bates",
      workMode: "bates",
      indexPlacement: "inside",
      numberGeneratedPages: "skip",
      bates: { prefix: "ABC ", suffix: "", start: 1, padDigits: 4, placement: "bottom-right", fontSize: 10, marginPt: 12, contentFit: "add-margin", color: "teal" },
    };
    // The reviewed page list, as the reserve step hands it over: the index unnumbered.
    const rows: [string, string, string, number][] = [
      ["row-1", "src-trace", "tracemonkey.pdf", 1],
      ["row-1", "src-trace", "tracemonkey.pdf", 2],
      ["row-1", "src-trace", "tracemonkey.pdf", 3],
      ["row-2", "src-rot", "rotation.pdf", 1],
      ["row-2", "src-rot", "rotation.pdf", 2],
    ];
    const pages = [
      { outputIndex: 1, itemId: null, kind: "index", label: "Index", batesLabel: null },
      ...rows.map(([itemId, sourceId, name, page], i) => ({
        outputIndex: i + 2,
        itemId,
        kind: "source-page",
        label: `${name} p.${page}`,
        sourceId,
        sourcePage: page,
        derivativePage: page,
        batesLabel: `ABC 000${i + 1}`,
      })),
    ];

    const built = await session.executeAsync<Built>(BUILD_IN_WORKER, packet, sources, pages);
    expect(built.error ?? built.workerError ?? built.timedOut).toBeUndefined();
    expect(built.pageCount).toBe(6);
    const bytes = new Uint8Array(Buffer.from(built.pdf!, "base64"));
    const document = await PDFDocument.load(bytes);
    expect(document.getTitle()).toBe("Packet");
    expect(outlineEntries(document)).toEqual([
      { title: "Index", page: 1 },
      { title: "tracemonkey.pdf pp. 1\u20133", page: 2 },
      { title: "rotation.pdf pp. 1\u20132", page: 5 },
    ]);
    // The index's regular and bold fonts, each cut to the glyphs it draws (the whole regular font
    // is over 4 MB).
    const index = fontFiles(document).filter((f) => /^(WenQuanYiMicroHei|NotoSans-Bold)-/.test(f.name));
    expect(index).toHaveLength(2);
    for (const font of index) expect(font.size).toBeLessThan(100_000);
    expect(document.getPage(5).getRotation().angle).toBe(90);
    const seen = textPages(bytes);
    expect(seen[0]!.words.map((w) => w.text).join(" ")).toContain("PACKET INDEX");
    expect(seen.slice(1).map((page) => page.words.slice(-1)[0]?.text)).toEqual(["0001", "0002", "0003", "0004", "0005"]);
    expect(qpdfCheck(bytes)).toContain("No syntax or stream encoding errors");
  });
});
