import { describe, expect, it } from "vitest";
import type { PreparedSource } from "@/engine";
import { recognizeText, suggestWhatLine, type RecognitionWorker, type SuggestionServices } from "./text-reading";

function slowWorker() {
  const events: string[] = [];
  const worker: RecognitionWorker = {
    recognize: () => new Promise(() => events.push("recognizing")),
    terminate: async () => void events.push("terminated"),
  };
  return { events, create: async () => worker };
}

describe("recognition", () => {
  it("ends the worker as soon as the recognition is no longer wanted", async () => {
    const { events, create } = slowWorker();
    const abort = new AbortController();
    const reading = recognizeText("picture", create, { signal: abort.signal, timeoutMs: 60_000 });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(events).toEqual(["recognizing"]);
    abort.abort();
    await expect(reading).rejects.toThrow();
    expect(events).toEqual(["recognizing", "terminated"]);
  });

  it("ends the worker at the deadline", async () => {
    const { events, create } = slowWorker();
    await expect(recognizeText("picture", create, { timeoutMs: 20 })).rejects.toThrow();
    expect(events).toContain("terminated");
  });

  it("a worker made after the end is ended at once", async () => {
    const events: string[] = [];
    let made!: () => void;
    const create = () =>
      new Promise<RecognitionWorker>((resolve) => {
        made = () =>
          resolve({ recognize: async () => ({ data: { text: "x" } }), terminate: async () => void events.push("terminated") });
      });
    const abort = new AbortController();
    const reading = recognizeText("picture", create, { signal: abort.signal, timeoutMs: 60_000 });
    abort.abort();
    await expect(reading).rejects.toThrow();
    made();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(events).toEqual(["terminated"]);
  });
});

describe("the What suggestion", () => {
  const services = (text: string, seen: string) => {
    const asked: string[] = [];
    const s: SuggestionServices = {
      readPdfText: async () => (asked.push("pdf text"), text),
      drawFirstPage: async () => (asked.push("draw"), "canvas"),
      recognize: async () => (asked.push("recognize"), seen),
    };
    return { asked, s };
  };
  const pdf = { kind: "pdf", origin: "pdf", fileName: "a.pdf", pdf: { bytes: new Uint8Array(1), pageCount: 1 } } as unknown as PreparedSource;
  const signal = new AbortController().signal;

  it.each([
    ["a PDF with text takes it and never recognises", pdf, "Notice of   hearing", "", "Notice of hearing", ["pdf text"]],
    ["a PDF without text or picture gets page 1 drawn and recognised", pdf, "", "Dear Ana", "Dear Ana", ["pdf text", "draw", "recognize"]],
    [
      "a photo is recognised from its picture",
      { kind: "image", origin: "image", fileName: "a.png", image: { previewUrl: "blob:a" } } as unknown as PreparedSource,
      "",
      "Rent is due",
      "Rent is due",
      ["recognize"],
    ],
  ])("%s", async (_name, source, text, seen, expected, steps) => {
    const { asked, s } = services(text, seen);
    expect((await suggestWhatLine(source, s, signal)).text).toBe(expected);
    expect(asked).toEqual(steps);
  });
});

describe("reading a real PDF", () => {
  it("reads the opening text and the text boxes of each page from one open document", async () => {
    const { PDFDocument, StandardFonts } = await import("pdf-lib");
    const { useNodePdfRenderer } = await import("@/engine/pdf-test-support");
    const { createPageBoxReader, readPdfOpeningText } = await import("./text-reading");
    useNodePdfRenderer();
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    doc.addPage([600, 800]).drawText("Notice of hearing", { x: 60, y: 700, size: 20, font });
    doc.addPage([600, 800]).drawText("Second page", { x: 300, y: 100, size: 10, font });
    doc.addPage([600, 800]);
    const bytes = await doc.save();
    expect((await readPdfOpeningText(bytes)).replace(/\s+/g, " ").trim()).toBe("Notice of hearing Second page");
    const reader = createPageBoxReader();
    const [first] = await reader.boxes(bytes, 1);
    expect(first!.x).toBeCloseTo(0.1, 2);
    expect(first!.y).toBeLessThan(0.15);
    const [second] = await reader.boxes(bytes, 2);
    expect(second!.x).toBeCloseTo(0.5, 2);
    expect(second!.y).toBeGreaterThan(0.85);
    expect(await reader.boxes(bytes, 3)).toEqual([]);
    await reader.close();
  });
});
