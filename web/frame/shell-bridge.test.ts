import { afterEach, describe, expect, it } from "vitest";

import commandList from "../../src/lib/commands.json";
import {
  DRAG_DROP_EVENT,
  encodeHeaderValue,
  listenShellDragDrop,
  makeShellBridge,
  normaliseBytes,
  normaliseFailure,
  rawBody,
  refusedFolder,
  shellBridge,
  shellLog,
} from "./shell-bridge";

type Sent = { command: string; args: unknown; headers?: Record<string, string> };

function recording(reply: unknown = null) {
  const sent: Sent[] = [];
  const bridge = makeShellBridge(async (command, args, options) => {
    sent.push({ command, args, headers: options?.headers });
    return reply;
  });
  return { bridge, sent };
}

describe("shellBridge", () => {
  it("is one object per page", () => {
    expect(shellBridge()).toBe(shellBridge());
  });

  it("has a method for every command of the shared list, and sends each under its name", async () => {
    const { bridge, sent } = recording(new ArrayBuffer(0));
    const bytes = new Uint8Array([1]);
    for (const [name, method] of Object.entries(bridge)) {
      const args: unknown[] =
        name === "writeCaseFile"
          ? ["c", "p", bytes, "", false]
          : name === "writeRecoveryCopy"
            ? ["f", "n", bytes]
            : name === "saveDownload"
              ? ["n", bytes]
              : name === "convertHeic"
                ? [bytes]
                : name === "reveal"
                  ? [{}]
                  : name === "createCase"
                    ? [{ name: "n", storageMode: "copy", projectId: "p", projectJson: "{}" }]
                    : ["a", "b", "c", 1, 2];
      await (method as (...a: unknown[]) => Promise<unknown>)(...args);
    }
    const names = new Set(sent.map((s) => s.command));
    expect([...names].sort()).toEqual(commandList.map((c) => c.name).sort());
    for (const c of commandList.filter((c) => c.body === "raw")) {
      const call = sent.find((s) => s.command === c.name)!;
      expect(call.args).toBeInstanceOf(ArrayBuffer);
      for (const h of Object.keys(call.headers ?? {})) expect(c.headers).toContain(h);
    }
  });

  it("fills absent arguments as the shell expects", async () => {
    const { bridge, sent } = recording(new ArrayBuffer(0));
    await bridge.readCaseFile("case-1", "Originals/a.pdf", "");
    await bridge.readLinked("case-1", "/x/a.pdf", "");
    await bridge.openCase("case-1");
    await bridge.createCase({ name: "n", storageMode: "copy", projectId: "p", projectJson: "{}" });
    await bridge.saveDownload("a.pdf", new Uint8Array([1]), "");
    await bridge.reveal({ path: "/x" });
    expect(sent.map((s) => s.args)).toEqual([
      { caseId: "case-1", path: "Originals/a.pdf", sha256: null },
      { caseId: "case-1", path: "/x/a.pdf", sha256: "" },
      { caseId: "case-1", takeOver: false, readOnly: false },
      { name: "n", storageMode: "copy", parentDir: null, projectId: "p", projectJson: "{}", rememberMode: true },
      expect.any(ArrayBuffer),
      { caseId: null, path: "/x" },
    ]);
    expect(sent[4]!.headers).toEqual({ "x-name": "a.pdf" });
  });

  it("encodes header values so the shell decodes them unchanged", async () => {
    const { bridge, sent } = recording();
    await bridge.writeCaseFile("case 1", "Originals/Ré sumé 100%/a.pdf", new Uint8Array([1]), "ab", true);
    expect(sent[0]!.headers).toEqual({
      "x-case-id": "case%201",
      "x-path": "Originals%2FR%C3%A9%20sum%C3%A9%20100%25%2Fa.pdf",
      "x-replace": "1",
      "x-sha256": "ab",
    });
    expect(decodeURIComponent(sent[0]!.headers!["x-path"]!)).toBe("Originals/Ré sumé 100%/a.pdf");
    await bridge.writeCaseFile("c", "Originals/a.pdf", new Uint8Array([1]), "");
    expect(sent[1]!.headers).toEqual({ "x-case-id": "c", "x-path": "Originals%2Fa.pdf", "x-replace": "0" });
    expect(encodeHeaderValue("a-_.!~*'()z")).toBe("a-_.!~*'()z");
  });
});

describe("raw bodies and byte replies", () => {
  it("sends a whole buffer as it is and a slice as an exact copy", () => {
    const whole = new Uint8Array([1, 2, 3]);
    expect(rawBody(whole)).toBe(whole.buffer);
    const slice = new Uint8Array(new Uint8Array([9, 1, 2, 3, 9]).buffer, 1, 3);
    expect([...new Uint8Array(rawBody(slice))]).toEqual([1, 2, 3]);
  });

  it("wraps buffers and views, copies arrays, and refuses anything else", () => {
    const buffer = new Uint8Array([5, 6, 7]).buffer;
    expect([...normaliseBytes(buffer)]).toEqual([5, 6, 7]);
    const view = new DataView(buffer, 1, 2);
    const wrapped = normaliseBytes(view);
    expect(wrapped.buffer).toBe(buffer);
    expect([...wrapped]).toEqual([6, 7]);
    expect([...normaliseBytes([1, 2])]).toEqual([1, 2]);
    for (const bad of [null, "x", { length: 1 }, ["a"]]) {
      expect(() => normaliseBytes(bad)).toThrow("The case file could not be read.");
    }
  });
});

describe("failures", () => {
  it("carries the shell's sentence and words a reply without text", async () => {
    expect(normaliseFailure("Missing x-path.").message).toBe("Missing x-path.");
    const e = new Error("kept");
    expect(normaliseFailure(e)).toBe(e);
    expect(normaliseFailure(42).message).toBe("Tessivane could not reach its case storage.");
    const bridge = makeShellBridge(() => Promise.reject(null));
    await expect(bridge.appState()).rejects.toThrow("Tessivane could not reach its case storage.");
  });

  it("reads the refused folder only from its prefix", () => {
    expect(refusedFolder(new Error("folder-not-allowed:/Users/dana/Cases"))).toBe("/Users/dana/Cases");
    expect(refusedFolder("folder-not-allowed:/x")).toBe("/x");
    expect(refusedFolder(new Error("changed: Originals/a.pdf"))).toBeNull();
    expect(refusedFolder(42)).toBeNull();
    expect(refusedFolder(null)).toBeNull();
  });

  it("logs nothing and throws nothing in a browser", () => {
    expect(() => shellLog("line")).not.toThrow();
  });
});

describe("drag-and-drop events", () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  it("hands each event of the host's drag-and-drop channel on, and stops when asked", () => {
    const handlers = new Map<number, { event: string; handler: (p: unknown) => void }>();
    (globalThis as { window?: unknown }).window = {
      __TESSIVANE__: {
        invoke: async () => null,
        listen: (event: string, handler: (p: unknown) => void) => {
          handlers.set(7, { event, handler });
          return 7;
        },
        unlisten: (id: number) => handlers.delete(id),
      },
    };
    const seen: unknown[] = [];
    const stop = listenShellDragDrop((e) => seen.push(e));
    const { event, handler } = handlers.get(7)!;
    expect(event).toBe(DRAG_DROP_EVENT);
    handler({ type: "enter", paths: ["/a.pdf"] });
    handler({ type: "leave" });
    handler({ type: "drop", paths: ["/a.pdf", 3] });
    handler({ type: "other" });
    handler(null);
    expect(seen).toEqual([
      { type: "enter", paths: ["/a.pdf"] },
      { type: "leave", paths: [] },
      { type: "drop", paths: ["/a.pdf"] },
    ]);
    stop();
    expect(handlers.size).toBe(0);
  });

  it("does nothing in a browser", () => {
    expect(() => listenShellDragDrop(() => undefined)()).not.toThrow();
  });
});
