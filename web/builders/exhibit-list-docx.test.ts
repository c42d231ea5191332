import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { unzipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { DOCX_PART_NAMES, buildExhibitListDocx } from "./exhibit-list-docx";
import type { ExhibitListInput } from "./hearing-set-pdf";

const input: ExhibitListInput = {
  setName: "Whitfield hearing",
  version: 2,
  caseName: "Whitfield v. Corran",
  caseNumber: "24-CV-0193",
  party: "Plaintiff",
  preparedBy: "  Prepared by D. Whitfield ",
  sample: true,
  rows: [
    {
      exhibitId: "e1",
      designation: "1",
      exhibit: "Exhibit 1",
      description: 'Lease & "notes" <draft>',
      batesRange: "\u2014",
      batesStartLabel: null,
      batesEndLabel: null,
      pages: "1\u20132 (2)",
      pageStart: 1,
      pageEnd: 2,
      pageCount: 2,
    },
    {
      exhibitId: "e2",
      designation: "甲1",
      exhibit: "Exhibit 甲1",
      // A control character and a lone surrogate are not allowed in XML at all.
      description: "契約書\u0001 it's \ud800",
      batesRange: "ABC0001\u2013ABC0004",
      batesStartLabel: "ABC0001",
      batesEndLabel: "ABC0004",
      pages: "1\u20134 (4)",
      pageStart: 1,
      pageEnd: 4,
      pageCount: 4,
    },
  ],
};

/** Each local entry of the ZIP in file order: its name and its DOS date and time fields. */
function zipEntries(bytes: Uint8Array): { name: string; date: number; time: number }[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: { name: string; date: number; time: number }[] = [];
  for (let at = 0; view.getUint32(at, true) === 0x04034b50; ) {
    const compressed = view.getUint32(at + 18, true);
    const nameLength = view.getUint16(at + 26, true);
    const extra = view.getUint16(at + 28, true);
    out.push({
      name: new TextDecoder().decode(bytes.subarray(at + 30, at + 30 + nameLength)),
      time: view.getUint16(at + 10, true),
      date: view.getUint16(at + 12, true),
    });
    at += 30 + nameLength + extra + compressed;
  }
  return out;
}

function inFolder<T>(run: (folder: string) => T): T {
  const folder = mkdtempSync(join(tmpdir(), "tvn-docx-"));
  try {
    return run(folder);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

describe("the exhibit list as a Word file", () => {
  it("holds exactly the five parts in order, each dated 2000-01-01 in every time zone", () => {
    const zone = process.env.TZ;
    try {
      const built = ["America/Los_Angeles", "Asia/Tokyo", "UTC"].map((tz) => {
        process.env.TZ = tz;
        return buildExhibitListDocx(input);
      });
      expect(Buffer.from(built[0]!).equals(Buffer.from(built[1]!))).toBe(true);
      expect(Buffer.from(built[0]!).equals(Buffer.from(built[2]!))).toBe(true);
      // DOS date: (2000 - 1980) << 9 | 1 << 5 | 1; midnight.
      expect(zipEntries(built[0]!)).toEqual(DOCX_PART_NAMES.map((name) => ({ name, date: (20 << 9) | (1 << 5) | 1, time: 0 })));
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });

  it("writes the document part as expected", () => {
    const parts = unzipSync(buildExhibitListDocx(input));
    const golden = readFileSync(new URL("./testdata/exhibit-list-document.xml", import.meta.url), "utf8");
    expect(new TextDecoder().decode(parts["word/document.xml"])).toBe(golden);
  });

  it("writes every part as well-formed XML that an office program opens", () => {
    inFolder((folder) => {
      const parts = unzipSync(buildExhibitListDocx(input));
      for (const name of DOCX_PART_NAMES) {
        const path = join(folder, name.replace(/\//g, "_"));
        writeFileSync(path, parts[name]!);
        const check = spawnSync("xmllint", ["--noout", path], { encoding: "utf8" });
        expect(check.stderr, name).toBe("");
        expect(check.status, name).toBe(0);
      }
      const docx = join(folder, "Exhibit list.docx");
      writeFileSync(docx, buildExhibitListDocx(input));
      execFileSync(
        "soffice",
        [`-env:UserInstallation=file://${join(folder, "profile")}`, "--headless", "--convert-to", "pdf", "--outdir", folder, docx],
        { stdio: "ignore", timeout: 120_000 },
      );
      const text = execFileSync("pdftotext", ["-layout", join(folder, "Exhibit list.pdf"), "-"], { encoding: "utf8" });
      for (const expected of ["SAMPLE DATA ONLY", "Whitfield hearing \u2014 Exhibit list", "Bates range", 'Lease & "notes" <draft>', "ABC0001\u2013ABC0004", "契約書"]) {
        expect(text).toContain(expected);
      }
    });
  }, 180_000);
});
