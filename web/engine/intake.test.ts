import { createHash } from "node:crypto";
import { PDFDocument } from "pdf-lib";
import sharp from "sharp";
import { beforeAll, describe, expect, it } from "vitest";
import { FILE_TOO_LARGE_MESSAGE, MAX_FILE_BYTES } from "./limits";
import { HEIC_DESKTOP_ERROR } from "./images";
import {
  EMAIL_INCOMPLETE_NOTE,
  FILE_NOT_READ_MESSAGE,
  NOTHING_TO_STORE_MESSAGE,
  SOURCE_NOT_OPENED_MESSAGE,
  STORED_NOT_REOPENED_MESSAGE,
  buildProjectSource,
  classifyFile,
  duplicateNote,
  hydrateStoredSource,
  looksLikeEmailText,
  prepareSource,
  preparedFromProjectSource,
  retryProjectSource,
  toStoredSource,
  unsupportedFileMessage,
  type IntakeFile,
  type IntakeServices,
  type PreparedSource,
  type ProjectSource,
} from "./intake";
import { HEIC_HELPER, convertHeicWithHelper, heicHelperBuilt, intakeFile, sharpImageCodec } from "./intake-test-support";
import { useNodePdfRenderer } from "./pdf-test-support";
import { corpusBytes } from "./corpus-test-support";

const services: IntakeServices = { convertHeic: convertHeicWithHelper, onDesktop: true, imageCodec: sharpImageCodec };
const utf8 = (text: string) => new TextEncoder().encode(text);
const sha256 = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
// Byte for byte, without a deep comparison of every element (slow on a megabyte).
const sameBytes = (a: unknown, b: Uint8Array) => a instanceof Uint8Array && Buffer.from(a).equals(Buffer.from(b));

beforeAll(() => {
  useNodePdfRenderer();
  if (!heicHelperBuilt()) throw new Error(`HEIC photos are converted by ${HEIC_HELPER}: build it first (scripts/build).`);
});

const UNSAFE_PDF = "That PDF could not be opened safely.";
const PASSWORD = "That PDF is password-protected. Remove the password and try again.";
const NO_WORD_TEXT = "That Word file has no document text.";
const UNMEASURABLE = "That photograph could not be measured safely.";
const EMPTY = "That document is empty.";

// Misleading names: a PDF called .docx, a Word file called .pdf, a photo called .png and a
// message called .txt (which is still recognised as an e-mail by its headers).
const MISLEADING: Record<string, string> = { pdf: ".docx", docx: ".pdf", heic: ".png", eml: ".txt" };

// Every corpus file: pages of its printable copy (or the refusal), then the same under its
// misleading name. "review" marks an e-mail kept for review because a part of it was not printed.
type Outcome = number | string | "review";
const corpus: [string, Outcome, Outcome][] = [
  ["pdf/ArabicCIDTrueType.pdf", 1, NO_WORD_TEXT],
  ["pdf/ContentStreamCycleType3insideType3.pdf", 1, NO_WORD_TEXT],
  ["pdf/GHOSTSCRIPT-698804-1-fuzzed.pdf", 1, NO_WORD_TEXT],
  ["pdf/PDFBOX-3148-2-fuzzed.pdf", 1, NO_WORD_TEXT],
  ["pdf/Pages-tree-refs.pdf", UNSAFE_PDF, NO_WORD_TEXT],
  ["pdf/TAMReview.pdf", 23, NO_WORD_TEXT],
  ["pdf/alphatrans.pdf", 1, NO_WORD_TEXT],
  ["pdf/annotation-highlight.pdf", 1, NO_WORD_TEXT],
  ["pdf/asciihexdecode.pdf", 1, NO_WORD_TEXT],
  ["pdf/bad-PageLabels.pdf", 1, NO_WORD_TEXT],
  ["pdf/ccitt_EndOfBlock_false.pdf", 1, NO_WORD_TEXT],
  ["pdf/empty.pdf", 1, NO_WORD_TEXT],
  ["pdf/empty_protected.pdf", PASSWORD, NO_WORD_TEXT],
  ["pdf/encrypted-attachment.pdf", PASSWORD, NO_WORD_TEXT],
  ["pdf/hello_world_rotated.pdf", 5, NO_WORD_TEXT],
  ["pdf/helloworld-bad.pdf", 1, NO_WORD_TEXT],
  ["pdf/multiple-filters-length-zero.pdf", 1, NO_WORD_TEXT],
  ["pdf/poppler-395-0-fuzzed.pdf", UNSAFE_PDF, NO_WORD_TEXT],
  ["pdf/rotation.pdf", 2, NO_WORD_TEXT],
  ["pdf/scan-bad.pdf", 1, NO_WORD_TEXT],
  ["pdf/tracemonkey.pdf", 14, NO_WORD_TEXT],
  ["pdf/xref_command_missing.pdf", 1, NO_WORD_TEXT],
  ["heic/images_cheers_1440x960.heic", 1, UNMEASURABLE],
  ["heic/images_spring_1440x960.heic", 1, UNMEASURABLE],
  ["heic/overlay_grid_alpha_grid_960x640.heic", 1, UNMEASURABLE],
  ["docx/comments.docx", 1, UNSAFE_PDF],
  ["docx/empty.docx", EMPTY, UNSAFE_PDF],
  ["docx/endnotes.docx", 1, UNSAFE_PDF],
  ["docx/simple-list.docx", 1, UNSAFE_PDF],
  ["docx/tables.docx", 1, UNSAFE_PDF],
  ["docx/tiny-picture.docx", 1, UNSAFE_PDF],
  ["docx/utf8-bom.docx", 1, UNSAFE_PDF],
  ["eml/attachment_nonascii_filename.eml", 1, 1],
  ["eml/attachment_pdf.eml", "review", "review"],
  ["eml/attachment_with_encoded_name.eml", "review", "review"],
  ["eml/bad_date_header.eml", 1, 1],
  ["eml/basic_email.eml", 1, 1],
  ["eml/encoding_madness.eml", 1, 1],
  ["eml/japanese.eml", 1, 1],
  ["eml/japanese_iso_2022.eml", 1, 1],
  ["eml/ks_c_5601-1987.eml", 1, 1],
  ["eml/missing_body.eml", 1, 1],
  ["eml/raw_email.eml", 1, 1],
  ["eml/raw_email_with_nested_attachment.eml", "review", "review"],
];

const rows = corpus.flatMap(([path, named, misnamed]) => {
  const folder = path.split("/")[0]!;
  return [
    [path, path.split("/")[1]!, named] as const,
    [path, path.split("/")[1]!.replace(/\.[^.]+$/, MISLEADING[folder]!), misnamed] as const,
  ];
});

async function expectPrintable(source: ProjectSource, pages: number, folder: string): Promise<void> {
  const printable = source.printable!;
  if (folder === "heic") {
    const image = printable.image!;
    const meta = await sharp(image.bytes as Uint8Array).metadata();
    expect([image.format, meta.format, meta.width, meta.height]).toEqual(["jpg", "jpeg", image.width, image.height]);
    expect(source.origin).toBe("image");
    return;
  }
  const pdf = printable.pdf!;
  expect(pdf.pageCount).toBe(pages);
  expect((await PDFDocument.load(pdf.bytes as Uint8Array, { ignoreEncryption: true })).getPageCount()).toBe(pages);
  if (folder === "pdf") expect(sameBytes(pdf.bytes, source.original!.bytes as Uint8Array)).toBe(true);
  else expect(source.extractedText).toMatch(/\S/);
}

describe("bringing in every file of the shared corpus", () => {
  it.each(rows)("%s as %s: %s", async (path, name, expected) => {
    const bytes = corpusBytes(path);
    const source = await buildProjectSource(intakeFile(name, bytes), [], services);
    // Whatever the outcome, the original is kept whole with its SHA-256.
    expect(source.original).toMatchObject({ byteSize: bytes.length, sha256: sha256(bytes), mimeType: "application/octet-stream" });
    expect(sameBytes(source.original!.bytes, bytes)).toBe(true);
    expect(source.id).toMatch(/^src-[0-9a-f-]{36}$/);
    if (typeof expected === "string" && expected !== "review") {
      expect([source.status, source.error, source.pageCount, source.printable]).toEqual(["failed", expected, 0, undefined]);
      return;
    }
    const pages = expected === "review" ? 1 : expected;
    expect(source.status).toBe(expected === "review" ? "needs-review" : "ready");
    expect(source.reviewNotes).toEqual(expected === "review" ? [EMAIL_INCOMPLETE_NOTE] : undefined);
    expect(source.pageCount).toBe(pages);
    await expectPrintable(source, pages, path.split("/")[0]!);
  }, 60_000);
});

describe("classification", () => {
  const fromHeaders = "From: a@example.com\nSubject: Hello\n\nBody\n";
  it.each([
    ["notes.TXT", "", fromHeaders, "email"],
    ["notes.md", "", fromHeaders, "markdown"],
    ["scan.pdf", "image/png", "", "pdf"],
    ["macro.docm", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "", "legacy-word"],
    ["saved", "", fromHeaders, "email"],
    ["saved", "", "Just some words\n", "unsupported"],
    ["mail.msg", "", fromHeaders, "outlook-msg"],
  ])("%s (%s) is brought in as %s", async (name, type, text, kind) => {
    const prepared = await prepareSource(intakeFile(name, utf8(text), type), services).then(
      (p) => p.origin as string,
      (e: Error) => e.message,
    );
    const refused = kind === "unsupported" || kind === "legacy-word" || kind === "outlook-msg";
    expect(prepared).toBe(refused ? unsupportedFileMessage({ name, type }) : kind === "pdf" ? UNSAFE_PDF : kind);
    if (refused) expect(classifyFile({ name, type })).toBe(kind);
  });

  it("sniffs saved messages behind a mailbox line and a Mail byte count", () => {
    expect(looksLikeEmailText("From someone Tue\nReceived: x\nTo: y\n")).toBe(true);
    expect(looksLikeEmailText("27\nMIME-Version: 1.0\nDate: now\nSubject: after the counted part")).toBe(true);
    expect(looksLikeEmailText("9\nFrom: a\nb\nSubject: c")).toBe(false);
    expect(looksLikeEmailText("From:a\nSubject:b\n")).toBe(false);
  });
});

/** A file that says how large it is and records every read, holding no bytes beyond 16 KiB. */
function measuredFile(name: string, size: number) {
  const reads: string[] = [];
  const file: IntakeFile = {
    name,
    type: "",
    size,
    arrayBuffer: async () => {
      reads.push("whole");
      throw new Error("read whole");
    },
    slice: (start = 0, end = size) => {
      reads.push(`${start}-${end}`);
      return { arrayBuffer: async () => new Uint8Array(Math.min(end, size) - start).buffer };
    },
  };
  return { file, reads };
}

describe("the size limit and sniffing", () => {
  it("refuses a file one byte over the limit before reading it", async () => {
    const { file, reads } = measuredFile("big.pdf", MAX_FILE_BYTES + 1);
    await expect(prepareSource(file, services)).rejects.toThrow(FILE_TOO_LARGE_MESSAGE);
    const source = await buildProjectSource(file, [], services);
    expect(source).toMatchObject({ status: "failed", error: FILE_TOO_LARGE_MESSAGE, original: null, pageCount: 0 });
    expect(source.origin).toBeUndefined();
    expect(reads).toEqual([]);
  });

  it("sniffs a file of exactly the limit by its first 16 KiB and never reads it whole", async () => {
    const { file, reads } = measuredFile("archive.bin", MAX_FILE_BYTES);
    await expect(prepareSource(file, services)).rejects.toThrow(unsupportedFileMessage(file));
    expect(reads).toEqual(["0-16384"]);
  });

  it("takes in a file of exactly the limit: read whole, hashed and kept", async () => {
    const source = await buildProjectSource(intakeFile("archive.bin", new Uint8Array(MAX_FILE_BYTES)), [], services);
    expect(source).toMatchObject({ status: "failed", error: unsupportedFileMessage({ name: "archive.bin" }) });
    expect(source.original).toMatchObject({ byteSize: MAX_FILE_BYTES, sha256: sha256(new Uint8Array(MAX_FILE_BYTES)) });
  }, 60_000);

  it("keeps a file that cannot be read as a failed source without an original", async () => {
    const { file } = measuredFile("notes.txt", 10);
    expect(await buildProjectSource(file, [], services)).toMatchObject({ status: "failed", error: FILE_NOT_READ_MESSAGE, original: null, origin: "text" });
  });
});

describe("duplicates", () => {
  it("marks the same original brought in again for review, naming the first", async () => {
    const photo = corpusBytes("heic/images_cheers_1440x960.heic");
    const first = await buildProjectSource(intakeFile("cheers.heic", photo), [], services);
    const second = await buildProjectSource(intakeFile("again.heic", photo), [first], services);
    expect(first.status).toBe("ready");
    expect(second).toMatchObject({ status: "needs-review", duplicateOf: first.id, reviewNotes: [duplicateNote("cheers.heic")] });
    expect(second.id).not.toBe(first.id);
  }, 60_000);

  it("lists both notes in order, and never names a failed source", async () => {
    const mail = corpusBytes("eml/attachment_pdf.eml");
    const failed: ProjectSource = { ...(await buildProjectSource(intakeFile("x.eml", mail), [], services)), status: "failed" };
    const first = await buildProjectSource(intakeFile("a.eml", mail), [failed], services);
    const second = await buildProjectSource(intakeFile("b.eml", mail), [failed, first], services);
    expect(first.duplicateOf).toBeUndefined();
    expect(second).toMatchObject({ duplicateOf: first.id, reviewNotes: [EMAIL_INCOMPLETE_NOTE, duplicateNote("a.eml")] });
  });
});

describe("retrying a failed source", () => {
  const photo = () => corpusBytes("heic/images_spring_1440x960.heic");
  const noConverter: IntakeServices = { ...services, convertHeic: () => Promise.reject(new Error("tool gone")) };

  it("prepares the kept original again under the same id and time", async () => {
    const bytes = photo();
    const linked = { ...noConverter, linkedPathOf: (file: IntakeFile) => `/Users/ada/Photos/${file.name}` };
    const failed = await buildProjectSource(intakeFile("spring.heic", bytes), [], linked);
    const link = { path: "/Users/ada/Photos/spring.heic", sha256: sha256(bytes), byteSize: bytes.length };
    expect(failed).toMatchObject({ status: "failed", error: HEIC_DESKTOP_ERROR, origin: "image", pageCount: 0, link });
    const retried = await retryProjectSource(failed, [failed], services);
    expect(retried).toMatchObject({ id: failed.id, importedAtIso: failed.importedAtIso, status: "ready", pageCount: 1, link });
    expect(retried.original).toBe(failed.original);
    expect(retried.error).toBeUndefined();
    expect(retried.printable?.image).toMatchObject({ format: "jpg", width: 1440, height: 960 });
  }, 60_000);

  it("reads a saved original through the held-bytes reader and compares with the other sources", async () => {
    const bytes = photo();
    const ready = await buildProjectSource(intakeFile("first.heic", bytes), [], services);
    const handle = { kind: "case-file", path: "Originals/second.heic" };
    const failed = await buildProjectSource(intakeFile("second.heic", bytes), [], noConverter);
    const saved: ProjectSource = { ...failed, original: { ...failed.original!, bytes: handle } };
    const read: unknown[] = [];
    const retried = await retryProjectSource(saved, [ready, saved], {
      ...services,
      readHeldBytes: async (held) => (read.push(held), bytes),
    });
    expect(read).toEqual([handle]);
    expect(retried).toMatchObject({ status: "needs-review", duplicateOf: ready.id, original: { bytes: handle } });
    const unreadable = await retryProjectSource(saved, [], { ...services, readHeldBytes: () => Promise.reject(new Error("gone")) });
    expect(unreadable).toMatchObject({ status: "failed", error: FILE_NOT_READ_MESSAGE, original: { bytes: handle } });
  }, 60_000);

  it("returns a source without an original unchanged", async () => {
    const { file } = measuredFile("big.pdf", MAX_FILE_BYTES + 1);
    const tooLarge = await buildProjectSource(file, [], services);
    expect(await retryProjectSource(tooLarge, [], services)).toBe(tooLarge);
  });
});

describe("stored and prepared forms", () => {
  it("round-trips a printable copy and refuses forms with nothing in them", async () => {
    const mail = await buildProjectSource(intakeFile("m.eml", corpusBytes("eml/attachment_pdf.eml")), [], services);
    const prepared = await preparedFromProjectSource({ ...mail, emailImportIncomplete: false }, services);
    expect(prepared).toMatchObject({ kind: "pdf", origin: "email", emailImportIncomplete: false, extractedText: mail.extractedText });
    expect(prepared.pdf).toMatchObject({ pageCount: 1, firstPagePreviewUrl: null });
    const empty = { kind: "pdf", fileName: "x", origin: "pdf" } as const;
    expect(() => toStoredSource(empty as PreparedSource)).toThrow(NOTHING_TO_STORE_MESSAGE);
    await expect(hydrateStoredSource(empty)).rejects.toThrow(STORED_NOT_REOPENED_MESSAGE);
    await expect(preparedFromProjectSource({ ...mail, printable: undefined })).rejects.toThrow(SOURCE_NOT_OPENED_MESSAGE);
  });
});
