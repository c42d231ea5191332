import { zipSync } from "fflate";
import { PDFDocument } from "pdf-lib";
import { beforeAll, describe, expect, it } from "vitest";
import { documentToPdf, prepareDocumentFromBytes, type DocumentKind } from "./document-pdf";
import { parseMarkdown, parsePlainText, type DocumentBlock } from "./document-text";
import { extractDocx } from "./docx-reader";
import { decodeRfc2231, extractEml } from "./eml-reader";
import { pageTexts, useNodePdfRenderer } from "./pdf-test-support";
import { toWinAnsi, winAnsiCovers } from "./win-ansi";
import { corpusBytes, corpusFiles } from "./corpus-test-support";

const utf8 = (text: string) => new TextEncoder().encode(text);

beforeAll(() => useNodePdfRenderer());

/** One line per block: its kind and text, so a table can say what a reading holds. */
function summary(blocks: DocumentBlock[]): string[] {
  return blocks.map((b) => {
    if (b.type === "list") return `list: ${b.items.map((i) => i.map((r) => r.text).join("")).join(" / ")}`;
    if (b.type === "image") return `image: ${b.name}`;
    if (b.type === "code") return `code: ${b.text}`;
    if (b.type === "rule") return "rule";
    return `${b.type === "heading" ? `h${b.level}` : b.type}: ${b.runs.map((r) => r.text).join("")}`;
  });
}

async function print(kind: DocumentKind, bytes: Uint8Array, name = "file") {
  return prepareDocumentFromBytes({ name }, kind, bytes);
}

// Each corpus file: its page count or refusal, what its reading must hold, and the e-mail flag.
const corpus: [string, number | string, string[], boolean?][] = [
  ["docx/comments.docx", 1, ["paragraph: Ouch."]],
  ["docx/empty.docx", "That document is empty.", []],
  ["docx/endnotes.docx", 1, ["paragraph: Ouch."]],
  ["docx/simple-list.docx", 1, ["list: Apple / Banana"]],
  ["docx/tables.docx", 1, ["paragraph: Above", "paragraph: Top left | Top right", "paragraph: Bottom left | Bottom right", "paragraph: Below"]],
  ["docx/tiny-picture.docx", 1, ["paragraph: [Image omitted]"]],
  ["docx/utf8-bom.docx", 1, ["paragraph: This XML has a byte order mark."]],
  ["eml/attachment_nonascii_filename.eml", 1, ["h1: testing", "paragraph: From: foo@example.com", "rule", "paragraph: Hi there."], false],
  ["eml/attachment_pdf.eml", 1, ["paragraph: To: xxxx@xxxx.com, xxxx@xxxx.com", "h2: Attachments", "list: broken.pdf"], true],
  ["eml/attachment_with_encoded_name.eml", 1, ["h1: Fwd: Signed email causes file attachments", "h2: Attachments"], true],
  ["eml/bad_date_header.eml", 1, ["paragraph: Date: <HR>", "rule"], false],
  ["eml/basic_email.eml", 1, ["h1: Testing 123", "paragraph: Date: Sat, 22 Nov 2008 15:04:59 +1100", "paragraph: Plain email."], false],
  ["eml/encoding_madness.eml", 1, ["paragraph: Body Text"], false],
  ["eml/japanese.eml", 1, ["h1: まみむめも", "paragraph: To: みける <raasdnil@gmail.com>", "paragraph: かきくえこ"], false],
  ["eml/japanese_iso_2022.eml", 1, ["h1: まみむめも"], false],
  ["eml/ks_c_5601-1987.eml", 1, ["h1: test"], false],
  ["eml/missing_body.eml", 1, ["h1: REDACTED", "rule"], false],
  ["eml/raw_email.eml", 1, ["h1: NOTE: 한국말로 하는 것", "paragraph: From: Jamis Buck <jamis@37signals.com>"], false],
  ["eml/raw_email_with_nested_attachment.eml", 1, ["h2: Photographs", "image: truncated.png", "h2: Attachments", "list: smime.p7s"], true],
];

describe("printing the shared corpus", () => {
  it("lists every file of the corpus", () => {
    const all = ["docx", "eml"].flatMap((d) => corpusFiles(d).map((f) => `${d}/${f}`));
    expect(corpus.map(([name]) => name)).toEqual(all.sort());
  });

  it.each(corpus)("%s: %s", async (name, expected, holds, incomplete) => {
    const bytes = corpusBytes(name);
    const kind = name.startsWith("docx/") ? "docx" : "email";
    const outcome = await print(kind, bytes, name).then(
      (s) => s.pdf.pageCount,
      (e: Error) => e.message,
    );
    expect(outcome).toBe(expected);
    if (typeof expected !== "number") return;
    const [a, b] = [await print(kind, bytes, name), await print(kind, bytes, name)];
    expect(Buffer.compare(a.pdf.bytes, b.pdf.bytes)).toBe(0);
    const reading = kind === "docx" ? extractDocx(bytes) : extractEml(bytes);
    expect(summary(reading.blocks)).toEqual(expect.arrayContaining(holds));
    if (incomplete !== undefined) expect(reading.emailImportIncomplete).toBe(incomplete);
  });
});

describe("the printout", () => {
  it("gives the same bytes twice, with fixed dates, producer and title", async () => {
    const text = utf8("# Letter\n\nDear client,\n\n- one\n- two\n\n```\ncode\n```\n\n> quoted\n\n---\n");
    const [a, b] = [await print("markdown", text, "letter.md"), await print("markdown", text, "letter.md")];
    expect(Buffer.compare(a.pdf.bytes, b.pdf.bytes)).toBe(0);
    const doc = await PDFDocument.load(a.pdf.bytes, { updateMetadata: false });
    expect(doc.getProducer()).toBe("Calvenmark Tessivane");
    expect(doc.getCreator()).toBe("Calvenmark Tessivane");
    expect(doc.getTitle()).toBe("letter.md");
    expect(doc.getCreationDate()?.toISOString()).toBe("2000-01-01T00:00:00.000Z");
    expect(doc.getModificationDate()?.toISOString()).toBe("2000-01-01T00:00:00.000Z");
    expect(a).toMatchObject({ kind: "pdf", fileName: "letter.md", origin: "markdown", extractedText: "Letter Dear client, one two code quoted" });
  });

  it("numbers the pages in the footer and names the file", async () => {
    const lines = Array.from({ length: 60 }, (_, i) => `Line ${i + 1}`).join("\n");
    const printed = await print("text", utf8(lines), "notes.txt");
    expect(printed.pdf.pageCount).toBe(3);
    const texts = await pageTexts(printed.pdf.bytes);
    texts.forEach((t, i) => expect(t).toContain(`Page ${i + 1} of 3`));
    expect(texts[0]).toContain("Printed from notes.txt");
    const long = await documentToPdf(parsePlainText("x").blocks, "a".repeat(300) + ".txt");
    expect((await pageTexts(long.bytes))[0]).toMatch(/Printed from a+\.\.\./);
  });

  it("prints 400,000 characters, refuses one more before printing and refuses 201 pages", async () => {
    const words = "lorem ipsum dolor sit amet ".repeat(14_815).slice(0, 400_000);
    expect((await print("text", utf8(words))).pdf.pageCount).toBeLessThanOrEqual(200);
    await expect(print("text", utf8(words + "x"))).rejects.toThrow(
      "That document is too long to print. Use a file that fits in 200 pages.",
    );
    const lines = Array.from({ length: 201 * 25 + 1 }, (_, i) => `${i}`).join("\n");
    await expect(print("text", utf8(lines))).rejects.toThrow("That document is too long to print.");
  }, 60_000);

  it("breaks one very long word across lines", async () => {
    const printed = await print("text", utf8("w".repeat(100_000)));
    expect(printed.pdf.pageCount).toBeGreaterThan(10);
  }, 30_000);

  it.each([
    ["a tab, a lone carriage return and a form feed", "col1\tcol2\rnext\fpage"],
    ["control characters in a code block", "```\nif (x) {\n\treturn;\u0007\n}\n```"],
  ])("prints %s", async (_, text) => {
    await expect(print("markdown", utf8(text))).resolves.toMatchObject({ pdf: { pageCount: 1 } });
  });

  it.each([
    ["a\tb", "a   b"],
    ["abcd\tx", "abcd    x"],
    ["a\rb\fc\u0000d", "abcd"],
    ["it\u2019s \u201cso\u201d \u2014 \u2026", "it's \"so\" -- ..."],
    ["\u00a0caf\u00e9\u00ad", " caf\u00e9"],
    ["\u{1f600}", "?"],
    ["\u041f\u0440\u0438\u0432\u0435\u0442", "??????"],
    ["\u2190 \u2192 \u2212 \u00b7", "<- -> - -"],
  ])("maps %j to %j", (text, mapped) => {
    expect(toWinAnsi(text)).toBe(mapped);
  });

  it("counts control characters as covered and characters outside the set as not", () => {
    expect(winAnsiCovers("a\tb\r\f\u2019")).toBe(true);
    expect(winAnsiCovers("\u041f")).toBe(false);
  });
});

describe("reading text and Markdown", () => {
  it.each([
    ["#### Deep", ["h3: Deep"]],
    ["Some **bold** and `code` and *soft* [a link](https://x.test) ![](p.png)", ["paragraph: Some bold and code and soft a link (https://x.test) [Image: image omitted]"]],
    ["> one\n> two", ["quote: one two"]],
    ["1. first\n2) second", ["list: first / second"]],
    ["line one\nline two\n\n***", ["paragraph: line one line two", "rule"]],
    ["<!-- hidden --><b>Tag</b> &amp; &#65;&#0;", ["paragraph: Tag & A"]],
  ])("reads %j", (text, blocks) => {
    expect(summary(parseMarkdown(text).blocks)).toEqual(blocks);
  });

  it.each([
    ["a NUL byte", utf8("ab\u0000c"), "That file does not look like readable text."],
    ["Latin-1 bytes", Uint8Array.from([0x63, 0x61, 0x66, 0xe9]), "That file is not valid UTF-8 text."],
    ["only blank lines", utf8("\n  \n"), "That document is empty."],
  ])("refuses %s", async (_, bytes, message) => {
    await expect(print("text", bytes)).rejects.toThrow(message);
  });

  it("drops a byte order mark", async () => {
    const printed = await print("text", Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8("Hello")]));
    expect(printed.extractedText).toBe("Hello");
  });
});

function docx(documentXml: string, extra: Record<string, Uint8Array> = {}): Uint8Array {
  return zipSync({ "[Content_Types].xml": utf8("<Types/>"), "word/document.xml": utf8(documentXml), ...extra });
}
const body = (inner: string) => `<w:document xmlns:w="x"><w:body>${inner}</w:body></w:document>`;
const para = (text: string) => `<w:p><w:r><w:t>${text}</w:t></w:r></w:p>`;

describe("the Word reader", () => {
  it("joins a table row's cells, leaving out the empty one", () => {
    const row = `<w:tbl><w:tr><w:tc>${para("Left")}</w:tc><w:tc><w:p/></w:tc><w:tc>${para("Right")}</w:tc></w:tr></w:tbl>`;
    expect(summary(extractDocx(docx(body(row))).blocks)).toEqual(["paragraph: Left | Right"]);
  });

  it("reads headings by style", () => {
    const xml = body(`<w:p><w:pPr><w:pStyle w:val="Heading2"/></w:pPr><w:r><w:t>Part &amp; parcel</w:t></w:r></w:p>`);
    expect(summary(extractDocx(docx(xml)).blocks)).toEqual(["h2: Part & parcel"]);
  });

  it.each([
    ["2,049 archive entries", () => docx(body(para("x")), Object.fromEntries(Array.from({ length: 2047 }, (_, i) => [`f${i}`, new Uint8Array(0)]))), "That Word file has too many archive entries."],
    ["a 5 MiB document part", () => docx(body(para("x".repeat(5 * 1_048_576)))), "That Word file has a part that is too large to open."],
    ["a DOCTYPE", () => docx(`<!DOCTYPE x>${body(para("x"))}`), "That Word file uses XML features we will not expand."],
    ["macros", () => zipSync({ "[Content_Types].xml": utf8("application/vnd.ms-word.document.macroEnabled.main+xml"), "word/document.xml": utf8(body(para("x"))) }), "Macro-enabled Word files are not opened. Save a .docx without macros."],
    ["an old .doc file", () => Uint8Array.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]), "That looks like an older .doc file. Save it as .docx and try again."],
    ["no document part", () => zipSync({ "other.xml": utf8("x") }), "That Word file has no document text."],
    ["bytes that are no archive", () => utf8("not a zip at all"), "That Word file has no document text."],
  ])("refuses %s", (_, make, message) => {
    expect(() => extractDocx(make())).toThrow(message);
  });
});

const PNG_1x1 = Uint8Array.from(
  Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64"),
);

function email(headers: string, bodyText: string): Uint8Array {
  return utf8(`${headers}\r\n\r\n${bodyText}`);
}

function nested(depth: number): string {
  let text = "Content-Type: text/plain\r\n\r\nDeep text";
  for (let i = 0; i < depth; i++) text = `Content-Type: multipart/mixed; boundary="b${i}"\r\n\r\n--b${i}\r\n${text}\r\n--b${i}--`;
  return text;
}

describe("the e-mail reader", () => {
  it("places a cid picture in the HTML body and marks a web picture as not printed", () => {
    const message = email(
      'Subject: Photos\r\nFrom: a@example.com\r\nContent-Type: multipart/related; boundary="x"',
      [
        "--x",
        "Content-Type: text/html",
        "",
        '<p>Before</p><img src="cid:pic1@host"><p>After</p><img src="https://example.com/track.png">',
        "--x",
        "Content-Type: image/png; name=pic.png",
        "Content-Transfer-Encoding: base64",
        "Content-ID: <pic1@host>",
        "",
        Buffer.from(PNG_1x1).toString("base64"),
        "--x--",
      ].join("\r\n"),
    );
    const reading = extractEml(message);
    expect(summary(reading.blocks)).toEqual(["h1: Photos", "paragraph: From: a@example.com", "rule", "paragraph: Before", "image: pic.png", "paragraph: After"]);
    expect(reading.emailImportIncomplete).toBe(true);
  });

  it("prints a picture, and prints a sentence in place of one whose header is forged", async () => {
    const forged = PNG_1x1.slice();
    forged[29] = forged[29]! ^ 0xff;
    const picture = (png: Uint8Array) =>
      email(
        'Subject: Photo\r\nContent-Type: multipart/mixed; boundary="p"',
        ["--p", "Content-Type: text/plain", "", "See the photo", "--p", "Content-Type: image/png; name=p.png", "Content-Transfer-Encoding: base64", "", Buffer.from(png).toString("base64"), "--p--"].join("\r\n"),
      );
    const images = async (bytes: Uint8Array) => {
      const doc = await PDFDocument.load(bytes);
      return doc.context.enumerateIndirectObjects().filter(([, o]) => /\/Subtype \/Image/.test(String((o as { dict?: unknown }).dict ?? ""))).length;
    };
    const good = await print("email", picture(PNG_1x1));
    expect(good.emailImportIncomplete).toBe(false);
    expect(await images(good.pdf.bytes)).toBeGreaterThan(0);
    // A forged header is refused when read, so the picture is listed as not printed.
    const bad = await print("email", picture(forged));
    expect(bad.emailImportIncomplete).toBe(true);
    expect(await images(bad.pdf.bytes)).toBe(0);
    const drawn = await documentToPdf([{ type: "image", bytes: forged, format: "png", name: "p.png" }], "x.eml");
    expect(drawn.imagesNotPrinted).toBe(1);
    expect((await pageTexts(drawn.bytes))[0]).toContain("A photograph in that email could not be printed.");
  });

  it("prints the HTML body when the plain one is mostly tracking addresses", () => {
    const tracking = Array.from({ length: 6 }, (_, i) => `https://click.example.com/a?utm_source=${i}`).join("\n");
    const message = email(
      'Subject: News\r\nContent-Type: multipart/alternative; boundary="y"',
      ["--y", "Content-Type: text/plain", "", `Read ${tracking}`, "--y", "Content-Type: text/html", "", "<p>Readable news for you</p>", "--y--"].join("\r\n"),
    );
    expect(summary(extractEml(message).blocks)).toContain("paragraph: Readable news for you");
  });

  it.each([
    ["41 parts", () => email('Subject: x\r\nContent-Type: multipart/mixed; boundary="z"', Array.from({ length: 40 }, () => "--z\r\nContent-Type: text/plain\r\n\r\nhi").join("\r\n") + "\r\n--z--"), "That email has too many parts to open safely."],
    ["9 levels of nesting", () => utf8("Subject: x\r\n" + nested(9)), "That email is nested too deeply to open safely."],
    ["an empty subject and no body", () => email("Subject: ", ""), "That email has no readable text."],
    ["nothing at all", () => utf8("  \r\n"), "That email is empty."],
  ])("refuses %s", (_, make, message) => {
    expect(() => extractEml(make())).toThrow(message);
  });

  it("reads 8 levels of nesting and a message with only a subject", () => {
    expect(summary(extractEml(utf8("Subject: x\r\n" + nested(8))).blocks)).toContain("paragraph: Deep text");
    expect(summary(extractEml(email("Subject: Only this", "")).blocks)).toEqual(["h1: Only this"]);
  });

  it("reads an RFC 2231 file name in any charset without failing", () => {
    expect(decodeRfc2231("iso-8859-1'en'%E9t%E9.pdf")).toBe("\u00e9t\u00e9.pdf");
    expect(decodeRfc2231("x-no-such-charset''caf%C3%A9.pdf")).toBe("caf\u00e9.pdf");
    const message = email(
      'Subject: Files\r\nContent-Type: multipart/mixed; boundary="w"',
      ["--w", "Content-Type: text/plain", "", "See attached", "--w", "Content-Type: application/pdf", "Content-Disposition: attachment; filename*=x-no-such-charset''r%E9sum%E9.pdf", "", "%PDF-", "--w--"].join("\r\n"),
    );
    const reading = extractEml(message);
    expect(summary(reading.blocks)).toContain("h2: Attachments");
    expect(reading.emailImportIncomplete).toBe(true);
  });
});
