import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  CASE_FILE_CACHE_LIMIT_BYTES,
  caseFileHandle,
  copyHeldBytes,
  forgetCaseFiles,
  heldByteLength,
  isCaseFileHandle,
  readHeldBytes,
  readThumbnail,
  rememberCaseBytes,
  resetCaseFileCache,
  resolveCaseFiles,
  storeThumbnail,
  type CaseFileHandle,
  type CaseFileReader,
  type CaseFileWriter,
  type HeldBytes,
} from "./case-file-handle";
import { shellCaseFileReader, type CaseFileClient } from "./shell-case-file-reader";

const MIB = 1_048_576;

/** A command client over an in-memory case folder; failures carry the shell's sentences. */
function fakeClient(files: Record<string, { bytes: Uint8Array; sha256: string }>) {
  const calls: { command: string; caseId: string; path: string; sha256: string | null | undefined }[] = [];
  const client: CaseFileClient = {
    async readCaseFile(caseId, path, sha256) {
      calls.push({ command: "readCaseFile", caseId, path, sha256 });
      const file = files[`${caseId}/${path}`];
      if (!file) throw new Error(`Tessivane could not read ${path}: No such file or directory`);
      if (sha256 && sha256 !== file.sha256) throw new Error(`changed: ${path}`);
      return file.bytes;
    },
    async readLinked(caseId, path, sha256) {
      calls.push({ command: "readLinked", caseId, path, sha256 });
      const file = files[`${caseId}/${path}`];
      if (!file) throw new Error(`missing: ${path}`);
      if (sha256 && sha256 !== file.sha256) throw new Error(`changed: ${path}`);
      return file.bytes;
    },
  };
  return { client, calls };
}

function bytesOf(size: number, fill = 1): Uint8Array {
  return new Uint8Array(size).fill(fill);
}

// What the case store hands these functions: its reader and writer, none until a test gives one.
let reader: CaseFileReader | null = null;
let writer: CaseFileWriter | null = null;
const read = (value: HeldBytes | ArrayBuffer) => readHeldBytes(value, reader);

beforeEach(() => {
  resetCaseFileCache();
  reader = null;
  writer = null;
});
afterEach(() => resetCaseFileCache());

describe("reading held bytes through the command client", () => {
  it("sends the saved SHA-256 and reads the same handle only once", async () => {
    const { client, calls } = fakeClient({ "case-1/Originals/a.pdf": { bytes: bytesOf(10), sha256: "aa" } });
    reader = shellCaseFileReader({ client });
    const handle = caseFileHandle({ caseId: "case-1", path: "Originals/a.pdf", sha256: "aa", size: 10 });

    expect(await read(handle)).toHaveLength(10);
    expect(await read({ ...handle })).toHaveLength(10);
    expect(calls).toEqual([{ command: "readCaseFile", caseId: "case-1", path: "Originals/a.pdf", sha256: "aa" }]);
  });

  it("shares one read between concurrent readers", async () => {
    const { client, calls } = fakeClient({ "case-1/x": { bytes: bytesOf(4), sha256: "" } });
    reader = shellCaseFileReader({ client });
    const handle = caseFileHandle({ caseId: "case-1", path: "x" });
    const [a, b] = await Promise.all([read(handle), read(handle)]);
    expect(a).toEqual(b);
    expect(a).not.toBe(b);
    expect(calls).toHaveLength(1);
    expect(calls[0]?.sha256).toBeNull();
  });

  it.each([
    ["a changed case file", false, "Originals/a.pdf is not the file this case saved."],
    ["a changed linked original", true, "changed: /Users/me/a.pdf"],
  ])("reports %s", async (_name, linked, message) => {
    const path = linked ? "/Users/me/a.pdf" : "Originals/a.pdf";
    const { client } = fakeClient({ [`case-1/${path}`]: { bytes: bytesOf(3), sha256: "new" } });
    const failures: string[] = [];
    reader = shellCaseFileReader({ client, onLinkedFailure: (_h, status) => failures.push(status) });
    const handle = caseFileHandle({ caseId: "case-1", path, sha256: "old", size: 3, linked });
    await expect(read(handle)).rejects.toThrow(message);
    expect(failures).toEqual(linked ? ["changed"] : []);
  });

  it("passes other failures on unchanged and marks a linked original missing", async () => {
    const failures: string[] = [];
    const { client } = fakeClient({});
    reader = shellCaseFileReader({ client, onLinkedFailure: (_h, status) => failures.push(status) });
    await expect(read(caseFileHandle({ caseId: "case-1", path: "Exports/b.pdf" }))).rejects.toThrow(
      "Tessivane could not read Exports/b.pdf: No such file or directory",
    );
    await expect(
      read(caseFileHandle({ caseId: "case-1", path: "/Users/me/gone.pdf", sha256: "s", linked: true })),
    ).rejects.toThrow("missing: /Users/me/gone.pdf");
    expect(failures).toEqual(["missing"]);
  });

  it("refuses bytes of another length, but accepts any length for size 0", async () => {
    const { client } = fakeClient({ "case-1/f": { bytes: bytesOf(5), sha256: "" } });
    reader = shellCaseFileReader({ client });
    await expect(read(caseFileHandle({ caseId: "case-1", path: "f", size: 6 }))).rejects.toThrow(
      "f is not the file this case saved.",
    );
    expect(await read(caseFileHandle({ caseId: "case-1", path: "f", size: 0 }))).toHaveLength(5);
  });

  it("fails with a plain sentence without a reader", async () => {
    await expect(read(caseFileHandle({ caseId: "case-1", path: "f" }))).rejects.toThrow(
      "That file could not be read.",
    );
  });

  it("returns bytes as they are and wraps array buffers", async () => {
    const bytes = bytesOf(2);
    expect(await read(bytes)).toBe(bytes);
    expect(await read(new ArrayBuffer(3))).toEqual(new Uint8Array(3));
  });
});

describe("the bounded cache", () => {
  function countingReader() {
    const reads: string[] = [];
    reader = async (handle) => {
      reads.push(`${handle.caseId}:${handle.path}`);
      return bytesOf(handle.size);
    };
    return reads;
  }
  const handle = (caseId: string, path: string, size: number): CaseFileHandle =>
    caseFileHandle({ caseId, path, sha256: path, size });

  it("reads the least recently used files again once more than 48 MiB were read", async () => {
    const reads = countingReader();
    const a = handle("c", "a", 20 * MIB);
    const b = handle("c", "b", 20 * MIB);
    const c = handle("c", "c", 20 * MIB);
    await read(a);
    await read(b);
    await read(a); // a is now the most recently used
    await read(c); // b must go to make room
    await read(a);
    await read(b);
    expect(reads).toEqual(["c:a", "c:b", "c:c", "c:b"]);
  });

  it("caches neither empty files nor files over the limit", async () => {
    const reads = countingReader();
    for (const h of [handle("c", "empty", 0), handle("c", "huge", CASE_FILE_CACHE_LIMIT_BYTES + 1)]) {
      await read(h);
      await read(h);
    }
    expect(reads).toEqual(["c:empty", "c:empty", "c:huge", "c:huge"]);
  });

  it("forgets one case and keeps another's entries", async () => {
    const reads = countingReader();
    await read(handle("one", "a", 8));
    await read(handle("two", "a", 8));
    forgetCaseFiles("one");
    await read(handle("one", "a", 8));
    await read(handle("two", "a", 8));
    expect(reads).toEqual(["one:a", "two:a", "one:a"]);
  });

  it("keys entries by SHA-256, so a new version of a path is read again", async () => {
    const reads = countingReader();
    await read(caseFileHandle({ caseId: "c", path: "p", sha256: "v1", size: 4 }));
    await read(caseFileHandle({ caseId: "c", path: "p", sha256: "v2", size: 4 }));
    expect(reads).toHaveLength(2);
  });

  it("hands every reader its own copy: transferring or editing one harms no other holder", async () => {
    const reads = countingReader();
    const h = handle("c", "a", 16);
    const [first, second] = await Promise.all([read(h), read(h)]);
    structuredClone(first.buffer, { transfer: [first.buffer as ArrayBuffer] });
    expect(first.byteLength).toBe(0);
    second.fill(9);
    const third = await read(h);
    expect(third).toEqual(bytesOf(16, 1));
    expect(reads).toEqual(["c:a"]);
  });

  it("keeps its own copy of remembered bytes", async () => {
    countingReader();
    const h = handle("c", "kept.pdf", 4);
    const mine = bytesOf(4, 3);
    rememberCaseBytes(h, mine);
    mine.fill(0);
    expect(await read(h)).toEqual(bytesOf(4, 3));
  });

  it.each([
    ["no size", undefined],
    ["a size of null", null],
    ["a negative size", -1],
    ["a fractional size", 2.5],
  ])("reads a handle with %s as one without a size check", async (_name, size) => {
    reader = async () => bytesOf(16);
    const h = { ...handle("c", "old.pdf", 4), size } as unknown as CaseFileHandle;
    expect(await read(h)).toHaveLength(16);
  });

  it("remembers written bytes so the next read needs no shell", async () => {
    const reads = countingReader();
    const h = handle("c", "new.pdf", 3);
    rememberCaseBytes(h, bytesOf(3, 7));
    expect(await read(h)).toEqual(bytesOf(3, 7));
    expect(reads).toEqual([]);
  });
});

describe("held-bytes helpers", () => {
  const h = caseFileHandle({ caseId: "c", path: "Originals/a.pdf", sha256: "s", size: 9 });

  it("tells handles from other values", () => {
    expect(isCaseFileHandle(h)).toBe(true);
    expect(isCaseFileHandle({ kind: "case-file", path: "x" })).toBe(false);
    expect(isCaseFileHandle(new Uint8Array(1))).toBe(false);
  });

  it("copies bytes and handles, and measures both", () => {
    const bytes = bytesOf(4);
    const copy = copyHeldBytes(bytes) as Uint8Array;
    copy[0] = 9;
    expect(bytes[0]).toBe(1);
    expect(copyHeldBytes(h)).toEqual(h);
    expect(copyHeldBytes(h)).not.toBe(h);
    expect(heldByteLength(h)).toBe(9);
    expect(heldByteLength(bytes)).toBe(4);
  });

  it("resolves handles inside a tree and leaves untouched subtrees as they were", async () => {
    reader = async () => bytesOf(9, 5);
    const untouched = { notes: ["a"], when: new Date(0) };
    const tree = { untouched, list: [1, { pdf: h }], handleFree: [2, 3] };
    const resolved = await resolveCaseFiles(tree, reader);
    expect(resolved).not.toBe(tree);
    expect(resolved.untouched).toBe(untouched);
    expect(resolved.handleFree).toBe(tree.handleFree);
    expect(resolved.list[1]).toEqual({ pdf: bytesOf(9, 5) });
    expect(tree.list[1]).toEqual({ pdf: h });
  });
});

describe("stored page pictures", () => {
  const h = caseFileHandle({ caseId: "c", path: "Originals/a.pdf", sha256: "abc", size: 9 });

  it("reads and writes under the file's SHA-256 without checking size", async () => {
    const written: string[] = [];
    writer = async (caseId, path) => written.push(`${caseId}:${path}`);
    reader = async (handle) => {
      expect(handle).toMatchObject({ sha256: "", size: 0 });
      if (handle.path === "Case data (managed by Tessivane)/Thumbnails/abc-p2.jpg") return bytesOf(5);
      throw new Error("missing");
    };
    await storeThumbnail(h, 2, bytesOf(5), writer);
    await storeThumbnail(h, 3, new Uint8Array(0), writer);
    await storeThumbnail({ ...h, sha256: "" }, 2, bytesOf(5), writer);
    expect(written).toEqual(["c:Case data (managed by Tessivane)/Thumbnails/abc-p2.jpg"]);
    expect(await readThumbnail(h, 2, reader)).toHaveLength(5);
    expect(await readThumbnail(h, 4, reader)).toBeNull();
    expect(await readThumbnail({ ...h, sha256: "" }, 2, reader)).toBeNull();
  });

  it("does nothing without a writer or a reader", async () => {
    await expect(storeThumbnail(h, 1, bytesOf(1), writer)).resolves.toBeUndefined();
    expect(await readThumbnail(h, 1, reader)).toBeNull();
  });
});
