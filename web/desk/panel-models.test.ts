import { describe, expect, it } from "vitest";

import { EMPTY_PACKET, resolveBatesSettings, type LabeledPage, type Packet } from "@/builders";
import {
  judgeStartText,
  labelSequenceLines,
  maxPartBytesFromText,
  previewPagesShown,
  withBatesChange,
  withStartOver,
  type SeriesContext,
} from "./packet-panel-model";
import { holdProjectRename, renameOnLeave, runAfterProjectRename } from "./project-rename";

const bates: Packet = { ...EMPTY_PACKET, items: [], exportMode: "bates" };
const continuesAt12: SeriesContext = { continuationFor: (p) => (p === "" ? 12 : null), padFor: (p) => (p === "ABC" ? 6 : undefined) };

describe("Bates start value", () => {
  it.each([
    ["", null],
    ["   ", null],
    ["7", 7],
    [" 12 ", 12],
    ["0", 1],
    ["abc", 1],
    ["1.5", 1],
  ])("the field left holding %j gives %j", (text, want) => {
    expect(judgeStartText(text)).toBe(want);
  });

  it("marks the packet as starting over only for a judged start that differs from the continuation", () => {
    // Clearing the field and typing 12 again, judged once at the end, changes nothing.
    const same = withBatesChange(bates, { start: judgeStartText("12")! }, continuesAt12);
    expect(same.batesStartOver).toBeUndefined();
    expect(resolveBatesSettings(same).start).toBe(12);
    const over = withBatesChange(bates, { start: judgeStartText("40")! }, continuesAt12);
    expect(over.batesStartOver).toBe(true);
    expect(resolveBatesSettings(over).start).toBe(40);
    // Another setting keeps a packet that starts over on its typed start.
    expect(resolveBatesSettings(withBatesChange(over, { fontSize: 12 }, continuesAt12)).start).toBe(40);
  });

  it("takes the continuation while continuing, and the case's padding for a new series", () => {
    expect(resolveBatesSettings(withBatesChange(bates, { fontSize: 11 }, continuesAt12)).start).toBe(12);
    const abc = withBatesChange(bates, { prefix: "ABC" }, continuesAt12);
    expect(resolveBatesSettings(abc).padDigits).toBe(6);
    expect(resolveBatesSettings(withBatesChange(bates, { prefix: "ABC", padDigits: 3 }, continuesAt12)).padDigits).toBe(3);
    const back = withStartOver({ ...bates, batesStartOver: true, bates: { ...resolveBatesSettings(bates), start: 40 } }, false, 12);
    expect(back.batesStartOver).toBe(false);
    expect(resolveBatesSettings(back).start).toBe(12);
  });
});

describe("packet panel lists", () => {
  it.each([
    ["0.5", 1_048_576],
    ["2", 2_097_152],
    ["1.25", 1_310_720],
    ["0", null],
    ["-3", null],
    ["lots", null],
    ["", null],
  ])("a maximum file size of %j MB stores %j bytes", (text, want) => {
    expect(maxPartBytesFromText(text)).toBe(want);
  });

  const page = (n: number): LabeledPage => ({ outputIndex: n, itemId: "i", kind: "source-page", label: `p${n}`, batesLabel: n === 1 ? null : `B${n}` });

  it("lists 250 labelled pages as 100, a line for the 50 between, and 100", () => {
    const lines = labelSequenceLines(Array.from({ length: 250 }, (_, i) => page(i + 1)));
    expect(lines).toHaveLength(201);
    expect(lines[0]!.text).toBe("1. (no Bates number) · p1");
    expect(lines[100]).toEqual({ kind: "gap", text: "… 50 middle pages …" });
    expect(lines[200]!.text).toBe("250. B250 · p250");
    expect(labelSequenceLines([page(1), page(2)])).toHaveLength(2);
  });

  it("draws at most 60 preview pages: the first 40 and the last 20", () => {
    const shown = previewPagesShown(Array.from({ length: 250 }, (_, i) => i + 1));
    expect(shown).toHaveLength(60);
    expect(shown[39]).toBe(40);
    expect(shown[40]).toBe(231);
    expect(previewPagesShown([1, 2, 3])).toEqual([1, 2, 3]);
  });
});

describe("project renames", () => {
  const projects = [
    { id: "a", name: "Alpha" },
    { id: "b", name: "Beta" },
  ];

  it("renames the project the name was typed for, never the one open now", () => {
    expect(renameOnLeave({ projectId: "a", text: "  Alpha two " }, projects)).toEqual({ projectId: "a", name: "Alpha two" });
    expect(renameOnLeave({ projectId: "a", text: "Alpha" }, projects)).toBeNull();
    expect(renameOnLeave({ projectId: "a", text: "   " }, projects)).toBeNull();
    expect(renameOnLeave({ projectId: "gone", text: "X" }, projects)).toBeNull();
    expect(renameOnLeave({ projectId: "b", text: "x".repeat(90) }, projects)!.name).toHaveLength(80);
  });

  it("runs an action only after the pending rename has settled, even a failed one", async () => {
    const order: string[] = [];
    let finish!: () => void;
    holdProjectRename(new Promise<void>((resolve) => (finish = resolve)).then(() => void order.push("renamed")));
    const switched = runAfterProjectRename(() => order.push("switched"));
    await Promise.resolve();
    expect(order).toEqual([]);
    finish();
    await switched;
    expect(order).toEqual(["renamed", "switched"]);
    holdProjectRename(Promise.reject(new Error("no")).catch(() => { throw new Error("no"); })).catch(() => undefined);
    expect(await runAfterProjectRename(() => "ran")).toBe("ran");
  });
});
