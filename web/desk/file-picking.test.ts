import { describe, expect, it } from "vitest";

import { pickedPathOf } from "@/frame";

import { filesFromDataTransfer, incomingOfRead, isFileDrag, pageDrop, pickDesktopFiles, setCopyDropEffect, type DropData } from "./file-picking";
import { EMPTY_DROP_MESSAGE, MAIL_DROP_MESSAGE, batchOverflowMessage } from "./helpers";

const file = (name: string, text = "bytes") => new File([text], name);
const HEADERS = "From: Dana <dana@example.com>\r\nSubject: Pickup\r\nTo: school@example.com\r\n\r\nSee you at three.";

describe("the Open window", () => {
  it("asks with its title and reads every listed path; unreadable ones are named", async () => {
    const asked: string[] = [];
    const shell = {
      pickFiles: async (title: string) => {
        asked.push(title);
        return [{ path: "/Scans/a.pdf", name: "a.pdf", size: 3 }, { path: "/Scans/gone.pdf" }, { name: "no path" }, "junk"];
      },
      readPicked: async (path: string) => {
        if (path.endsWith("gone.pdf")) throw new Error("Refused");
        return new TextEncoder().encode("abc");
      },
    };
    const { files, unreadable } = await pickDesktopFiles(shell);
    expect(asked).toEqual(["Add documents to this case"]);
    expect(files.map((f) => [f.name, f.type, f.size])).toEqual([["a.pdf", "application/pdf", 3]]);
    expect(pickedPathOf(files[0]!)).toBe("/Scans/a.pdf");
    expect(unreadable).toEqual(["gone.pdf"]);
  });

  it("reads at most 25 of 27 picked files; the import is handed the rest by name after the unreadable one", async () => {
    const read: string[] = [];
    const paths = Array.from({ length: 27 }, (_, i) => `/Scans/scan ${i + 1}.pdf`);
    const picked = await pickDesktopFiles({
      pickFiles: async () => paths.map((path) => ({ path })),
      readPicked: async (path: string) => {
        read.push(path);
        if (path.endsWith("scan 3.pdf")) throw new Error("Refused");
        return new TextEncoder().encode(path);
      },
    });
    expect(read).toEqual(paths.slice(0, 25));
    const incoming = incomingOfRead(picked);
    expect(incoming.slice(0, 24).every((f) => f instanceof File)).toBe(true);
    expect(incoming.slice(24)).toEqual([
      { name: "scan 3.pdf", unread: true },
      { name: "scan 26.pdf", unread: true },
      { name: "scan 27.pdf", unread: true },
    ]);
    expect(batchOverflowMessage(incoming)).toBe("Import up to 25 files at a time. Skipped: scan 26.pdf, scan 27.pdf. Import the skipped files in a later batch.");
  });
});

describe("the files of a drop", () => {
  const stringItem = (type: string, text: string) => ({ kind: "string", type, getAsFile: () => null, getAsString: (done: (t: string) => void) => done(text) });

  it.each<[string, DropData, string[]]>([
    ["dropped files of non-zero size", { files: [file("a.pdf"), file("empty.pdf", "")] }, ["a.pdf"]],
    ["file items when the file list is empty", { files: [], items: [{ kind: "file", type: "", getAsFile: () => file("b.png") }] }, ["b.png"]],
    ["a mail app's text headers", { files: [], types: ["text/plain"], getData: (t) => (t === "text/plain" ? HEADERS : "") }, ["dropped-message.eml"]],
    ["an rfc822 string item", { items: [stringItem("Message/RFC822", HEADERS)] }, ["dropped-message.eml"]],
    ["plain text that is no e-mail", { getData: () => "just words", items: [stringItem("text/plain", "just words")] }, []],
    [
      "data that throws when read",
      {
        get files(): never {
          throw new Error("no");
        },
        getData: () => {
          throw new Error("no");
        },
      },
      [],
    ],
  ])("%s", async (_name, data, names) => {
    expect((await filesFromDataTransfer(data)).map((f) => f.name)).toEqual(names);
  });

  it("tells file drags by their types and sets the copy effect quietly", () => {
    expect(isFileDrag({ types: ["Files"] })).toBe(true);
    expect(isFileDrag({ types: ["com.apple.mail.PasteboardTypeMessageTransfer"] })).toBe(true);
    expect(isFileDrag({ types: ["text/uri-list"] })).toBe(false);
    const data: DropData = { dropEffect: "none" };
    setCopyDropEffect(data);
    expect(data.dropEffect).toBe("copy");
    const frozen = Object.freeze({ dropEffect: "none" }) as DropData;
    expect(() => setCopyDropEffect(frozen)).not.toThrow();
  });
});

describe("a drop on the page", () => {
  it("in the shell leaves the web view's drop to the relay, with no empty-drop message", async () => {
    expect(await pageDrop({ files: [], types: ["Files"] }, true)).toEqual({ kind: "relayed" });
    expect(await pageDrop({ files: [file("a.pdf")] }, true)).toEqual({ kind: "relayed" });
  });

  it("in a browser imports the files, or says why there were none", async () => {
    expect(await pageDrop({ files: [file("a.pdf")] }, false)).toMatchObject({ kind: "files" });
    expect(await pageDrop({ files: [], types: ["Files"] }, false)).toEqual({ kind: "empty", message: MAIL_DROP_MESSAGE });
    expect(await pageDrop({ types: ["text/uri-list"] }, false)).toEqual({ kind: "empty", message: EMPTY_DROP_MESSAGE });
  });
});

describe("the overflow sentence", () => {
  const named = (n: number, long = false) => Array.from({ length: n }, (_, i) => ({ name: long && i === 25 ? "x".repeat(130) : `scan ${i + 1}.pdf` }));
  it.each([
    [25, false, null],
    [27, false, "Import up to 25 files at a time. Skipped: scan 26.pdf, scan 27.pdf. Import the skipped files in a later batch."],
    [30, false, "Import up to 25 files at a time. Skipped: scan 26.pdf, scan 27.pdf, scan 28.pdf, scan 29.pdf, scan 30.pdf. Import the skipped files in a later batch."],
    [
      33,
      false,
      "Import up to 25 files at a time. Skipped: scan 26.pdf, scan 27.pdf, scan 28.pdf, scan 29.pdf, scan 30.pdf, and 3 more. Import the skipped files in a later batch.",
    ],
    [26, true, `Import up to 25 files at a time. Skipped: ${"x".repeat(120)}. Import the skipped files in a later batch.`],
  ])("%d files", (count, long, sentence) => {
    expect(batchOverflowMessage(named(count, long))).toBe(sentence);
  });
});
