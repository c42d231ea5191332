import { describe, expect, it } from "vitest";

import { MAX_FILE_BYTES } from "@/engine";

import { inferredFileType, onDesktopDrop, pickedPathOf, readPaths, relayShellDragDrop, type DesktopDropMessage } from "./drop-relay";

const bytesOf = (text: string) => new TextEncoder().encode(text);

describe("reading picked and dropped paths", () => {
  it("reads in order, names each file after its last segment and lists what failed", async () => {
    const reader = async (path: string) => {
      if (path.includes("locked")) throw new Error("Refused");
      return bytesOf(path);
    };
    const { files, unreadable } = await readPaths(["/Scans/a.PDF", "/Scans/locked.heic", "/Scans/notes.md", "/Scans/"], reader);
    expect(files.map((f) => [f.name, f.type])).toEqual([
      ["a.PDF", "application/pdf"],
      ["notes.md", "text/markdown"],
      ["", ""],
    ]);
    expect(unreadable).toEqual(["locked.heic"]);
    expect(pickedPathOf(files[1]!)).toBe("/Scans/notes.md");
    expect(await files[0]!.text()).toBe("/Scans/a.PDF");
  });

  it("names an empty-named path whole when it fails, and a file over the limit as unreadable", async () => {
    const huge = { byteLength: MAX_FILE_BYTES + 1 } as Uint8Array;
    const { files, unreadable } = await readPaths(["/Scans/", "/Scans/huge.pdf"], async (path) => {
      if (path.endsWith("/")) throw new Error("no");
      return huge;
    });
    expect(files).toEqual([]);
    expect(unreadable).toEqual(["/Scans/", "huge.pdf"]);
  });

  it.each([
    ["x.jpeg", "image/jpeg"],
    ["x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"],
    ["x.eml", "message/rfc822"],
    ["x.zip", ""],
    ["noextension", ""],
  ])("infers the type of %s", (name, type) => {
    expect(inferredFileType(name)).toBe(type);
  });
});

describe("the drop relay", () => {
  it("turns the web view's events into over, leave and drop messages", async () => {
    const seen: DesktopDropMessage[] = [];
    const stop = onDesktopDrop((m) => seen.push(m));
    const reader = async (path: string) => {
      if (path === "/b.pdf") throw new Error("gone");
      return bytesOf("x");
    };
    await relayShellDragDrop({ type: "enter", paths: [] }, reader);
    await relayShellDragDrop({ type: "enter", paths: ["/a.pdf"] }, reader);
    await relayShellDragDrop({ type: "over", paths: ["/a.pdf"] }, reader);
    await relayShellDragDrop({ type: "leave", paths: [] }, reader);
    await relayShellDragDrop({ type: "drop", paths: [] }, reader);
    await relayShellDragDrop({ type: "drop", paths: ["/a.pdf", "/b.pdf", "/c.txt"] }, reader);
    stop();
    await relayShellDragDrop({ type: "leave", paths: [] }, reader);
    const shown = seen.map((m) => (m.type === "drop" ? { type: m.type, files: m.files.map((f) => f.name), unreadable: m.unreadable } : m));
    expect(shown).toEqual([
      { type: "over" },
      { type: "leave" },
      { type: "leave" },
      { type: "leave" },
      { type: "drop", files: ["a.pdf", "c.txt"], unreadable: ["b.pdf"] },
    ]);
  });

  it("reads at most 25 of 27 dropped paths and passes the other two by name", async () => {
    const seen: DesktopDropMessage[] = [];
    const stop = onDesktopDrop((m) => seen.push(m));
    const read: string[] = [];
    const reader = async (path: string) => {
      read.push(path);
      if (path.endsWith("scan 3.pdf")) throw new Error("gone");
      return bytesOf(path);
    };
    const paths = Array.from({ length: 27 }, (_, i) => `/Scans/scan ${i + 1}.pdf`);
    await relayShellDragDrop({ type: "drop", paths }, reader);
    stop();
    expect(read).toEqual(paths.slice(0, 25));
    const drop = seen.find((m) => m.type === "drop");
    expect(drop?.type === "drop" && [drop.files.length, drop.unreadable, drop.skipped]).toEqual([24, ["scan 3.pdf"], ["scan 26.pdf", "scan 27.pdf"]]);
  });
});
