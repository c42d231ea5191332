import { beforeAll, describe, expect, it } from "vitest";
import { EXPORT_BUNDLE_MISMATCH_MESSAGE } from "@/builders";
import { onePagePdf, useNodePdfRenderer } from "@/engine/pdf-test-support";
import { decodeBase64, encodeBase64 } from "./base64";
import { caseFileHandle } from "./held-bytes";
import {
  BACKUP_ARTIFACT_TOO_LARGE_MESSAGE,
  BACKUP_CHECKSUM_MESSAGE,
  BACKUP_FILE_TOO_LARGE_MESSAGE,
  BACKUP_TOO_MANY_ITEMS_MESSAGE,
  INVALID_BACKUP_MESSAGE,
  MISSING_LINKED_ORIGINAL_NOTE,
  PACKET_BACKUP_MISMATCH_MESSAGE,
  PACKET_BACKUP_PAGE_COUNT_MESSAGE,
  PROJECT_TOO_LARGE_FOR_ONE_FILE_MESSAGE,
  projectBackupFileName,
  sanitizeRestoredFileName,
} from "./project-backup-format";
import { backupProjectOf, readProjectBackupFile, restoreProjectBackup, validateProjectBackup, type BackupStore } from "./project-backup";
import { parseProjectBackup } from "./project-backup-reader";
import { encodeProjectBackup, materializeBackupBytes, serializeProjectBackup } from "./project-backup-writer";
import { PDF_SOURCE, RECORD_ID, sampleProject, sha256 } from "./project-backup.test-support";
import type { ProjectRecord } from "./record";

type Raw = Record<string, any>;

beforeAll(() => useNodePdfRenderer());

async function backupBytes(project: ProjectRecord): Promise<Uint8Array> {
  return encodeProjectBackup(serializeProjectBackup(backupProjectOf(project), "2026-03-04T12:00:00.000Z"));
}

function edited(bytes: Uint8Array, change: (file: Raw) => void): Uint8Array {
  const file = JSON.parse(new TextDecoder().decode(bytes)) as Raw;
  change(file);
  return new TextEncoder().encode(`${JSON.stringify(file)}\n`);
}

/** A store that records what it was asked to insert; restoring calls it only after every check. */
function recordingStore(taken: string[] = []) {
  const inserted: ProjectRecord[] = [];
  const store: BackupStore = {
    read: async () => {
      throw new Error("not used");
    },
    readProductionPageMap: async () => [],
    readHeldBytes: async (value) => value as Uint8Array,
    insert: async (build) => {
      const record = await build(taken.map((name) => ({ name })));
      inserted.push(record);
      return record;
    },
  };
  return { store, inserted };
}

describe("one-file project backup", () => {
  it("restores a backup as a new project named (restored), every byte as it was", async () => {
    const original = await sampleProject();
    const bytes = await backupBytes(original);
    expect(bytes[bytes.length - 1]).toBe(10);
    const { store, inserted } = recordingStore(["Smith v. Jones (restored)"]);
    await restoreProjectBackup(store, bytes);
    const restored = inserted[0] as unknown as Raw;

    expect(restored.name).toBe("Smith v. Jones (restored) 2");
    expect(restored.id).not.toBe(original.id);
    const bytesOf = (p: Raw) => [
      ...p.sources.flatMap((s: Raw) => [s.original?.bytes, s.printable?.pdf?.bytes, s.printable?.image?.bytes]),
      ...p.stamps.map((s: Raw) => s.pdfBytes),
      ...p.exports.flatMap((e: Raw) => [e.pdfBytes, e.companionIndexBytes]),
    ].filter(Boolean).map((b: Uint8Array) => sha256(b));
    expect(bytesOf(restored)).toEqual(bytesOf(original));
    // A stamp tied to a source keeps no copy of the source's file.
    expect(restored.stamps[0].sourcePayload).toBeUndefined();
    expect(restored.productionRevisions[0]).toMatchObject({ id: `rev-${restored.id}-1`, projectId: restored.id });
    expect(restored.exports[0].revisionId).toBe(`rev-${restored.id}-1`);
    expect(restored.batesLedger.restoreReviewRequired).toBe(true);
    expect(restored).toMatchObject({ sequence: 8, prepRevision: 0, notes: "Call the clerk.", documentOrder: original.documentOrder });
    expect(restored.packet.items).toHaveLength(3);
  });

  it("refuses what it cannot restore, with its sentence, before anything is stored", async () => {
    const good = await backupBytes(await sampleProject());
    const otherPdf = onePagePdf("BT ET");
    const cases: [string, Uint8Array | Blob, string][] = [
      ["format version 7", edited(good, (f) => (f.formatVersion = 7)), INVALID_BACKUP_MESSAGE],
      ["an empty file", new Uint8Array(0), INVALID_BACKUP_MESSAGE],
      ["a file of 65 MiB", new Blob([new Uint8Array(65 * 1024 * 1024)]), BACKUP_FILE_TOO_LARGE_MESSAGE],
      ["a changed SHA-256", edited(good, (f) => (f.project.sources[0].original.sha256 = "0".repeat(64))), BACKUP_CHECKSUM_MESSAGE],
      ["a stated size unlike the bytes", edited(good, (f) => (f.project.sources[0].original.byteSize += 1)), INVALID_BACKUP_MESSAGE],
      ["a packet naming a missing record", edited(good, (f) => (f.project.packet.items[1].recordId = "REC-2026-03-04-099")), PACKET_BACKUP_MISMATCH_MESSAGE],
      ["a duplicate source id", edited(good, (f) => (f.project.sources[1].id = PDF_SOURCE)), INVALID_BACKUP_MESSAGE],
      ["a duplicate stamp id", edited(good, (f) => f.project.stamps.push(f.project.stamps[0])), INVALID_BACKUP_MESSAGE],
      ["a duplicate export id", edited(good, (f) => f.project.exports.push(f.project.exports[0])), INVALID_BACKUP_MESSAGE],
      [
        "a duplicate revision number",
        edited(good, (f) => f.project.productionRevisions.push({ ...f.project.productionRevisions[0], id: "rev-other" })),
        INVALID_BACKUP_MESSAGE,
      ],
      ["a duplicate output index", edited(good, (f) => (f.project.exports[0].pages[1].outputIndex = 1)), INVALID_BACKUP_MESSAGE],
      ["an export whose manifest states other numbers", edited(good, (f) => (f.project.exports[0].manifest.batesEnd = 3)), EXPORT_BUNDLE_MISMATCH_MESSAGE],
      [
        "a duplicate page-map output index",
        edited(good, (f) => (f.project.productionRevisions[0].pageMap[1].outputIndex = 1)),
        INVALID_BACKUP_MESSAGE,
      ],
      [
        "a printable PDF whose drawing leaves its page",
        edited(good, (f) => {
          const escaping = Buffer.from(onePagePdf("q Q Q")).toString("base64");
          Object.assign(f.project.sources[0], { pageCount: 1, original: null });
          f.project.sources[0].printable.pdf = { pageCount: 1, bytes: escaping };
          f.project.packet.items = [];
          f.project.stamps = [];
          f.project.exports = [];
          f.project.productionRevisions = [];
        }),
        PACKET_BACKUP_PAGE_COUNT_MESSAGE,
      ],
      [
        "a printable PDF with fewer pages than stated",
        edited(good, (f) => {
          f.project.sources[1].pageCount = 2;
          f.project.sources[1].printable = { kind: "pdf", fileName: "x.pdf", pdf: { pageCount: 2, bytes: Buffer.from(otherPdf).toString("base64") } };
        }),
        PACKET_BACKUP_PAGE_COUNT_MESSAGE,
      ],
    ];
    for (const [label, input, message] of cases) {
      const { store, inserted } = recordingStore();
      const outcome = await restoreProjectBackup(store, input).then(() => "stored", (e: Error) => e.message);
      expect(outcome, label).toBe(message);
      expect(inserted, label).toEqual([]);
    }
    // The same escaping page passes when it is balanced, so the refusal above is the drawing's.
    const balanced = edited(good, (f) => {
      f.project.sources[0].printable.pdf = { pageCount: 1, bytes: Buffer.from(onePagePdf("q Q")).toString("base64") };
      Object.assign(f.project.sources[0], { pageCount: 1, original: null });
      Object.assign(f.project, { packet: null, stamps: [], exports: [], productionRevisions: [] });
    });
    await expect(validateProjectBackup(balanced)).resolves.toBeTruthy();
  });

  it("refuses a file over 64 MiB by its size, before reading it", async () => {
    let read = false;
    const file = { size: 65 * 1024 * 1024, arrayBuffer: async () => ((read = true), new ArrayBuffer(0)) } as unknown as Blob;
    await expect(readProjectBackupFile(file)).rejects.toThrow(BACKUP_FILE_TOO_LARGE_MESSAGE);
    expect(read).toBe(false);
  });

  it("refuses a 6,000-page production when the backup is written, not when it is read back", async () => {
    const project = await sampleProject();
    const revision = project.productionRevisions[0] as Raw;
    const row = revision.pageMap[0];
    revision.pageMap = Array.from({ length: 6000 }, (_, i) => ({ ...row, outputIndex: i + 1, batesLabel: `ABC${i + 1}`, folderId: null }));
    // Unchecked, the written text would hold more values than the reader takes.
    const unchecked = new TextEncoder().encode(JSON.stringify(serializeProjectBackup(backupProjectOf(project))));
    expect(() => parseProjectBackup(unchecked)).toThrow(BACKUP_TOO_MANY_ITEMS_MESSAGE);
    await expect(backupBytes(project)).rejects.toThrow(PROJECT_TOO_LARGE_FOR_ONE_FILE_MESSAGE);
  });

  it("adds up the sizes it knows before reading a byte, and leaves out a missing linked original", async () => {
    const project = backupProjectOf(await sampleProject());
    const sources = project.sources as Raw[] as [Raw, ...Raw[]];
    sources[0].original.bytes = caseFileHandle({ caseId: "c", path: "Originals/big.pdf", sha256: "a".repeat(64), size: 40 * 1024 * 1024 });
    const reads: string[] = [];
    await expect(
      materializeBackupBytes(project, [], async (handle) => {
        reads.push(String((handle as Raw).path));
        return new Uint8Array(0);
      }),
    ).rejects.toThrow(BACKUP_ARTIFACT_TOO_LARGE_MESSAGE);
    expect(reads).toEqual([]);

    sources[0].original.bytes = caseFileHandle({ caseId: "c", path: "/home/me/letter.pdf", sha256: "a".repeat(64), size: 10, linked: true });
    sources[0].link = { path: "/home/me/letter.pdf", sha256: "a".repeat(64), byteSize: 10 };
    const missing: string[] = [];
    const kept = await materializeBackupBytes(project, missing, async () => {
      throw new Error("missing: /home/me/letter.pdf");
    });
    expect(missing).toEqual(["letter.pdf"]);
    expect((kept.sources as Raw[])[0]).toMatchObject({ original: null, reviewNotes: [MISSING_LINKED_ORIGINAL_NOTE] });
  });

  it("writes byte blocks of any size as one base64 text that reads back", () => {
    for (const size of [0, 1, 32_766, 32_767, 32_768, 100_001]) {
      const bytes = new Uint8Array(size).map((_, i) => (i * 7919) & 255);
      const text = encodeBase64(bytes);
      expect(text, String(size)).toBe(Buffer.from(bytes).toString("base64"));
      expect(decodeBase64(text), String(size)).toEqual(bytes);
    }
  });

  it("names backup files and cleans restored file names", () => {
    expect(projectBackupFileName("Smith v. Jones / Depo", new Date(2026, 2, 4))).toBe("oskavel-smith-v-jones-depo-2026-03-04.json");
    expect(projectBackupFileName("???", new Date(2026, 2, 4))).toBe("oskavel-project-2026-03-04.json");
    expect(sanitizeRestoredFileName("a\u202e/b (1)\t\tc.pdf")).toBe("ab 1c.pdf");
    expect(sanitizeRestoredFileName("()[]")).toBe("file");
    expect(RECORD_ID).toMatch(/^REC-/);
  });
});
