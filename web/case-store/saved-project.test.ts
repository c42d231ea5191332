import { describe, expect, it } from "vitest";
import { caseFileHandle, isCaseFileHandle } from "@/projects";
import {
  compactPageMaps,
  deepCopy,
  fromSavedProject,
  localDateOf,
  safeCaseFileName,
  saveReplacer,
  toSavedProject,
  type FileSlot,
  type WriteSlot,
} from "./saved-project";

const bytes = (n: number) => new Uint8Array([n, n, n]);
const CREATED = "2026-03-05T12:00:00.000Z";
const DAY = localDateOf(CREATED);

/** A writeSlot that records every call and answers the preferred path. */
function recordingWriter() {
  const calls: { key: string; path: string; keep: boolean }[] = [];
  const write: WriteSlot = (key, held, path, keep) => {
    calls.push({ key, path, keep });
    return { $file: path, sha256: `sha-${key}`, size: held instanceof Uint8Array ? held.byteLength : held.size };
  };
  return { calls, write };
}

function fullProject() {
  return {
    id: "proj-1",
    name: "Smith",
    sources: [
      { id: "src-a", fileName: "scan.pdf", original: { bytes: bytes(1), mimeType: "application/pdf" }, printable: { kind: "pdf", pdf: { bytes: bytes(2), pageCount: 1 } } },
      { id: "src-b", fileName: "SCAN.pdf", original: { bytes: bytes(3) }, printable: { kind: "image", image: { bytes: bytes(4), format: "jpg" } } },
      { id: "src-c", fileName: "photo.heic", original: { bytes: bytes(5) }, printable: { kind: "image", image: { bytes: bytes(6), format: "png" } } },
    ],
    stamps: [{ id: "REC-2026-03-05-001", sourceName: "scan.pdf", pdfBytes: bytes(7), sourcePayload: { kind: "pdf", pdf: { bytes: bytes(8) } } }],
    exports: [
      { id: "exp-p", version: 2, status: "finalized", createdAtIso: CREATED, pdfBytes: bytes(9), companionIndexBytes: bytes(10), pageMap: [{}] },
      {
        id: "exp-r",
        version: 3,
        revision: 1,
        revisionId: "rev-proj-1-1",
        status: "finalized",
        createdAtIso: CREATED,
        pdfBytes: bytes(11),
        parts: [
          { partNumber: 1, fileName: "Part 1.pdf", pdfBytes: bytes(11), batesStartLabel: "S 0001" },
          { partNumber: 2, fileName: "", pdfBytes: bytes(12), batesEndLabel: "S 0009" },
        ],
        companionIndexBytes: bytes(13),
        manifestBytes: bytes(14),
        pages: [{ batesLabel: "S 0001" }, { batesLabel: "S 0009" }],
        manifest: { exportId: "exp-r", inputDigests: { a: 1 }, pages: [{}] },
      },
    ],
    productionRevisions: [
      { id: "rev-proj-1-1", pageMap: [{ batesLabel: "S 0001" }, { batesLabel: "S 0002" }] },
      { id: "rev-proj-1-2", pageMap: [{ batesLabel: "S 0003" }] },
    ],
    hearingSetVersions: [
      {
        id: "hsv-proj-1-1",
        version: 1,
        createdAtIso: CREATED,
        exhibitListDocx: { fileName: "Exhibit list.docx", bytes: bytes(15) },
        exhibitListPdf: { fileName: "", bytes: bytes(16) },
        binderParts: [{ partNumber: 1, fileName: "", pdfBytes: bytes(17) }],
        exhibits: [
          {
            id: "exh-1",
            designation: "A",
            pdfBytes: bytes(18),
            parts: [
              { partNumber: 1, pdfBytes: bytes(18) },
              { partNumber: 2, pdfBytes: bytes(19) },
            ],
          },
        ],
        manifestBytes: bytes(20),
      },
    ],
  };
}

const REVISION = `Exports/Productions/Smith/Revision 1 ${DAY}`;
const VERSION = `Exports/Hearing sets/Smith/Version 1 ${DAY}`;
const PRINTABLE = "Case data (managed by Tessivane)/Printable copies";

describe("saving a project's byte fields", () => {
  it("places every kind of field under its slot key, in the order of the table", async () => {
    const { calls, write } = recordingWriter();
    await toSavedProject(fullProject(), write);
    expect(calls).toEqual([
      { key: "original:src-a", path: "Originals/scan.pdf", keep: true },
      { key: "printable:src-a", path: `${PRINTABLE}/src-a.pdf`, keep: false },
      { key: "original:src-b", path: "Originals/SCAN (2).pdf", keep: true },
      { key: "printable:src-b", path: `${PRINTABLE}/src-b.jpg`, keep: false },
      { key: "original:src-c", path: "Originals/photo.heic", keep: true },
      { key: "printable:src-c", path: `${PRINTABLE}/src-c.png`, keep: false },
      { key: "record:REC-2026-03-05-001", path: "Exports/Stamped records/REC-2026-03-05-001 scan.pdf", keep: false },
      { key: "record-source:REC-2026-03-05-001", path: `${PRINTABLE}/REC-2026-03-05-001-source.pdf`, keep: false },
      { key: "export:exp-p", path: `Exports/Packets/Smith packet v2 ${DAY}.pdf`, keep: true },
      { key: "export-index:exp-p", path: `Exports/Packets/Smith packet v2 ${DAY} index.pdf`, keep: true },
      { key: "export-part:exp-r:1", path: `${REVISION}/Part 1.pdf`, keep: true },
      { key: "export-part:exp-r:2", path: `${REVISION}/Part 2.pdf`, keep: true },
      { key: "export-index:exp-r", path: `${REVISION}/Smith Revision 1 ${DAY} index.pdf`, keep: true },
      { key: "export-manifest:exp-r", path: `${REVISION}/manifest.json`, keep: true },
      { key: "hearing-docx:hsv-proj-1-1", path: `${VERSION}/Exhibit list.docx`, keep: true },
      { key: "hearing-list-pdf:hsv-proj-1-1", path: `${VERSION}/Exhibit list.pdf`, keep: true },
      { key: "hearing-binder:hsv-proj-1-1:1", path: `${VERSION}/Binder Part 1.pdf`, keep: true },
      { key: "hearing-exhibit:hsv-proj-1-1:exh-1", path: `${VERSION}/Exhibit A.pdf`, keep: true },
      { key: "hearing-exhibit-part:hsv-proj-1-1:exh-1:2", path: `${VERSION}/Exhibit A Part 2.pdf`, keep: true },
      { key: "hearing-manifest:hsv-proj-1-1", path: `${VERSION}/manifest.json`, keep: true },
    ]);
  });

  it("leaves no bytes in the JSON and keeps page counts in place of finalized page lists", async () => {
    const project = fullProject();
    const saved = await toSavedProject(project, recordingWriter().write, new Set(["rev-proj-1-1"]));
    const json = JSON.parse(JSON.stringify(saved, saveReplacer));
    const [packet, revisionExport] = json.exports;
    expect(packet.pageMap).toBeUndefined();
    expect(revisionExport).toMatchObject({
      revisionFolder: REVISION,
      pageCount: 2,
      firstBatesLabel: "S 0001",
      lastBatesLabel: "S 0009",
      pages: [],
      manifest: { exportId: "exp-r", pages: [] },
    });
    expect(revisionExport.pdfBytes).toBeUndefined();
    expect(revisionExport.manifest.inputDigests).toBeUndefined();
    expect(revisionExport.parts[1].filePath).toBe(`${REVISION}/Part 2.pdf`);
    // A revision the shell already keeps loses its rows, but not its counts and labels.
    expect(json.productionRevisions[0]).toMatchObject({ pageMap: [], pageCount: 2, batesStartLabel: "S 0001", batesEndLabel: "S 0002" });
    expect(json.productionRevisions[1].pageMap).toHaveLength(1);
    const exhibit = json.hearingSetVersions[0].exhibits[0];
    expect(exhibit.parts[0].pdfBytes).toEqual(exhibit.pdfBytes);
    expect(json.hearingSetVersions[0].folderPath).toBe(VERSION);
    // The working copy is untouched.
    expect(project.exports[1]?.pages).toHaveLength(2);
    expect(project.sources[0]?.original.bytes).toBeInstanceOf(Uint8Array);
  });

  it("drops the parts of an export that belongs to no revision", async () => {
    const saved = await toSavedProject(
      { name: "P", exports: [{ id: "exp-1", version: 1, createdAtIso: CREATED, pdfBytes: bytes(1), parts: [{ partNumber: 1, pdfBytes: bytes(1) }] }] },
      recordingWriter().write,
    );
    expect((saved.exports as Record<string, unknown>[])[0]?.parts).toBeUndefined();
  });

  it("saves a linked original as a reference to its outside path and writes nothing for it", async () => {
    const { calls, write } = recordingWriter();
    const link = { path: "/Users/me/a.pdf", sha256: "ab", byteSize: 9, status: "changed" };
    const saved = await toSavedProject(
      { name: "P", sources: [{ id: "s1", link, original: { bytes: bytes(1), mimeType: "application/pdf" } }, { id: "s2", link }] },
      write,
    );
    expect(calls).toEqual([]);
    const [withOriginal, without] = saved.sources as Record<string, unknown>[];
    expect(withOriginal).toMatchObject({
      link: { path: "/Users/me/a.pdf", sha256: "ab", byteSize: 9 },
      original: { bytes: { $linked: "/Users/me/a.pdf", sha256: "ab", size: 9 }, mimeType: "application/pdf" },
    });
    expect((withOriginal?.link as Record<string, unknown>).status).toBeUndefined();
    expect(without?.original).toEqual({
      bytes: { $linked: "/Users/me/a.pdf", sha256: "ab", size: 9 },
      mimeType: "application/octet-stream",
      byteSize: 9,
      sha256: "ab",
      unavailable: true,
    });
  });

  it.each([
    ["raw bytes", { name: "x", data: { deep: [bytes(1)] } }],
    ["an array buffer", { name: "x", data: new ArrayBuffer(2) }],
    ["a case file handle", { name: "x", data: caseFileHandle({ caseId: "c", path: "p" }) }],
  ])("refuses to serialise a project that still holds %s", (_name, value) => {
    expect(() => JSON.stringify(value, saveReplacer)).toThrow(
      "A file was about to be saved inside the case database. Nothing was saved.",
    );
  });
});

describe("loading saved JSON", () => {
  it("round-trips: every reference becomes a handle with its slot, and saving again reuses them", async () => {
    const saved = JSON.parse(JSON.stringify(await toSavedProject(fullProject(), recordingWriter().write), saveReplacer));
    const slots = new Map<string, FileSlot>();
    const loaded = fromSavedProject("case-1", saved, slots);
    expect(slots.size).toBe(20);
    expect(slots.get("original:src-b")).toEqual({ path: "Originals/SCAN (2).pdf", sha256: "sha-original:src-b", size: 3, keep: true });
    expect(slots.get("record:REC-2026-03-05-001")?.keep).toBe(false);
    const revisionExport = loaded.exports[1];
    expect(isCaseFileHandle(revisionExport.pdfBytes)).toBe(true);
    expect(revisionExport.pdfBytes).toEqual(revisionExport.parts[0].pdfBytes);
    expect(loaded.sources[0].original.bytes).toEqual(
      caseFileHandle({ caseId: "case-1", path: "Originals/scan.pdf", sha256: "sha-original:src-a", size: 3 }),
    );

    // Saved again, every field is a handle that the writer is asked about under the same key.
    const { calls, write } = recordingWriter();
    const again = await toSavedProject(loaded, (key, held, path, keep) => {
      expect(isCaseFileHandle(held)).toBe(true);
      return write(key, held, path, keep);
    });
    expect(calls.map((c) => c.key)).toContain("export-part:exp-r:2");
    expect(JSON.parse(JSON.stringify(again, saveReplacer)).exports[1].parts[0].pdfBytes.$file).toBe(`${REVISION}/Part 1.pdf`);
  });

  it("turns a linked reference into the source's link and a linked handle, and drops a stray link", () => {
    const slots = new Map<string, FileSlot>();
    const loaded = fromSavedProject(
      "case-1",
      {
        sources: [
          { id: "s1", original: { bytes: { $linked: "/Users/me/a.pdf", sha256: "ab", size: 9 }, mimeType: "application/pdf", byteSize: 9, sha256: "ab", extra: 1 } },
          { id: "s2", link: { path: "/stale" }, original: { bytes: { $file: "Originals/b.pdf", sha256: "cd", size: 2 } } },
        ],
      },
      slots,
    );
    expect(loaded.sources[0]).toEqual({
      id: "s1",
      link: { path: "/Users/me/a.pdf", sha256: "ab", byteSize: 9 },
      original: {
        bytes: caseFileHandle({ caseId: "case-1", path: "/Users/me/a.pdf", sha256: "ab", size: 9, linked: true }),
        mimeType: "application/pdf",
        byteSize: 9,
        sha256: "ab",
      },
    });
    expect(loaded.sources[1]?.link).toBeUndefined();
    expect([...slots.keys()]).toEqual(["original:s2"]);
  });

  it("reads a reference without a size as a handle without a size check", () => {
    const slots = new Map<string, FileSlot>();
    const loaded = fromSavedProject("c", { stamps: [{ id: "REC-1", pdfBytes: { $file: "Exports/Stamped records/REC-1.pdf", sha256: "ab" } }] }, slots);
    expect(loaded.stamps[0]?.pdfBytes).toMatchObject({ size: 0, sha256: "ab" });
  });
});

describe("compacting page maps", () => {
  it("keeps counts and labels of finished records and empties only what the shell keeps", () => {
    const manifestFile = caseFileHandle({ caseId: "c", path: "Exports/Productions/S/Revision 1 2026-03-05/manifest.json" });
    const packetExport = { status: "finalized", manifest: { inputDigests: { a: "b" }, pages: [1] }, pages: [{ batesLabel: "A1" }] };
    const project = compactPageMaps({
      productionRevisions: [{ id: "r", pageMap: [{ batesLabel: "A1" }, { batesLabel: "A2" }] }],
      exports: [
        { status: "finalized", manifestBytes: manifestFile, manifest: { inputDigests: {}, pages: [1] }, pages: [{ batesLabel: "A1" }], pageMap: [] },
        { status: "reserved", parts: [{}], pages: [{ batesLabel: "A1" }], pageMap: [] },
        deepCopy(packetExport),
      ],
    });
    expect(project.productionRevisions[0]).toEqual({ id: "r", pageMap: [], pageCount: 2, batesStartLabel: "A1", batesEndLabel: "A2" });
    expect(project.exports[0]).toEqual({
      status: "finalized",
      manifestBytes: manifestFile,
      manifest: { pages: [] },
      pages: [],
      pageCount: 1,
      firstBatesLabel: "A1",
      lastBatesLabel: "A1",
    });
    expect(project.exports[1]?.pages).toHaveLength(1);
    // A finalized packet has no manifest.json: the shell keeps none of it, so neither is emptied.
    expect(project.exports[2]).toEqual(packetExport);
  });
});

describe("safe file names", () => {
  it.each([
    ['a/b\\c:d*e?f"g<h>i|j.pdf', "fallback", "a-b-c-d-e-f-g-h-i-j.pdf"],
    ["tab\there\u0001  spaced", "fallback", "tab here spaced"],
    [" . . ", "fallback", "fallback"],
    ["...hidden.", "fallback", "hidden"],
    [`${"x".repeat(146)}.pdf`, "f", `${"x".repeat(106)}.pdf`],
    [`${"x".repeat(150)}.toolongextension`, "f", "x".repeat(110)],
    [`${"x".repeat(109)}\ud83d\ude00tail`, "f", "x".repeat(109)],
    [`${"x".repeat(105)}e\u0301e\u0301e\u0301.pdf`, "f", `${"x".repeat(105)}.pdf`],
  ])("safeCaseFileName(%j) is %j", (input, fallback, expected) => {
    const out = safeCaseFileName(input, fallback);
    expect(out).toBe(expected);
    expect(out.length).toBeLessThanOrEqual(110);
  });

  it("shares byte buffers in a deep copy", () => {
    const data = bytes(1);
    const copy = deepCopy({ a: [{ data }] });
    expect(copy.a[0]?.data).toBe(data);
  });
});
