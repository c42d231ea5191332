import { afterEach, describe, expect, it } from "vitest";

import { dataUrlToBytes, downloadType, stampFileName } from "./downloads";
import { closeSaveNotice, currentSaveNotice, noticeFilesSavedInCase, saveThroughMac, subscribeSaveNotice } from "./save-notice";

const bytes = new Uint8Array([1, 2, 3]);

describe("saving through the shell's Save panel", () => {
  afterEach(closeSaveNotice);

  it.each([
    ["a saved path", async () => "/cases/A/Exports/Packets/P (2).pdf", { kind: "saved", name: "P (2).pdf", path: "/cases/A/Exports/Packets/P (2).pdf" }],
    ["a path ending in a slash", async () => "/cases/A/", { kind: "saved", name: "P.pdf", path: "/cases/A/" }],
    ["a cancelled panel", async () => null, null],
    [
      "a refused folder",
      async () => Promise.reject(new Error("folder-not-allowed:/Volumes/X")),
      { kind: "refused", name: "P.pdf", folder: "/Volumes/X", bytes, startIn: "Packets" },
    ],
    [
      "another failure",
      async () => Promise.reject(new Error("The disk is full, so Tessivane could not save that file. Nothing already saved was changed.")),
      { kind: "failed", name: "P.pdf", message: "The disk is full, so Tessivane could not save that file. Nothing already saved was changed." },
    ],
    ["a failure without words", async () => Promise.reject(new Error("")), { kind: "failed", name: "P.pdf", message: "Tessivane could not save that file." }],
  ])("%s sets its notice", async (_, save, notice) => {
    noticeFilesSavedInCase({ name: "earlier", path: "/x/y" });
    await saveThroughMac(bytes, "P.pdf", "Packets", save);
    expect(currentSaveNotice()).toEqual(notice);
  });

  it("hands the name, bytes and export kind to the shell and tells listeners", async () => {
    const seen: unknown[] = [];
    let told = 0;
    const stop = subscribeSaveNotice(() => told++);
    await saveThroughMac(bytes, "P.pdf", null, async (...args) => {
      seen.push(args);
      return "/d/P.pdf";
    });
    stop();
    closeSaveNotice();
    expect(seen).toEqual([["P.pdf", bytes, null]]);
    expect(told).toBe(1);
  });

  it("says 'are' for files a screen saved into the case", () => {
    noticeFilesSavedInCase({ name: "Exhibits", path: "/c/Exports/Hearing sets/Set 1", caseId: "c1" });
    expect(currentSaveNotice()).toEqual({ kind: "saved", name: "Exhibits", path: "/c/Exports/Hearing sets/Set 1", caseId: "c1", several: true });
  });
});

describe("browser downloads", () => {
  it.each([
    ["a.zip", "application/zip"],
    ["a.json", "application/json"],
    ["a.pdf", "application/pdf"],
    ["notes.txt", "application/pdf"],
  ])("%s is offered as %s", (name, type) => {
    expect(downloadType(name)).toBe(type);
  });

  it("reads data addresses with or without their header", () => {
    expect(dataUrlToBytes("data:application/pdf;base64,AQID")).toEqual(bytes);
    expect(dataUrlToBytes("AQID")).toEqual(bytes);
    expect(stampFileName("REC-20261220-001")).toBe("REC-20261220-001.pdf");
  });
});
