/**
 * The exhibit list as a Word file: a ZIP holding exactly five parts (content types, package
 * relationships, document relationships, styles, document), written by hand over fflate so that
 * nothing else goes in. Every entry carries the local date 2000-01-01, so the same list gives the
 * same bytes in every time zone.
 */

import { zipSync, type ZippableFile } from "fflate";
import { caseLine, listTitle, type ExhibitListInput } from "./hearing-set-pdf";

export const DOCX_PART_NAMES = [
  "[Content_Types].xml",
  "_rels/.rels",
  "word/_rels/document.xml.rels",
  "word/styles.xml",
  "word/document.xml",
] as const;

const HEADER = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

/** Characters XML does not allow removed (unpaired surrogates included), the rest escaped. */
export function xmlText(text: string): string {
  return text
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&apos;");
}

const contentTypes =
  HEADER +
  '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
  '<Default Extension="xml" ContentType="application/xml"/>' +
  '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
  '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>' +
  "</Types>";

const packageRels =
  HEADER +
  '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  `<Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/>` +
  "</Relationships>";

const documentRels =
  HEADER +
  '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  `<Relationship Id="rId1" Type="${REL}/styles" Target="styles.xml"/>` +
  "</Relationships>";

const border = (side: string) => `<w:${side} w:val="single" w:sz="4" w:space="0" w:color="CBD5E1"/>`;
const tableBorders = `<w:tblBorders>${["top", "left", "bottom", "right", "insideH", "insideV"].map(border).join("")}</w:tblBorders>`;

const styles =
  HEADER +
  `<w:styles xmlns:w="${W}">` +
  '<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Helvetica" w:hAnsi="Helvetica" w:eastAsia="Helvetica" w:cs="Helvetica"/>' +
  '<w:sz w:val="20"/><w:szCs w:val="20"/></w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>' +
  '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>' +
  '<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:qFormat/>' +
  '<w:pPr><w:spacing w:before="120" w:after="120"/></w:pPr><w:rPr><w:b/><w:sz w:val="28"/><w:szCs w:val="28"/></w:rPr></w:style>' +
  '<w:style w:type="table" w:default="1" w:styleId="TableGrid"><w:name w:val="Table Grid"/>' +
  `<w:tblPr>${tableBorders}</w:tblPr></w:style>` +
  "</w:styles>";

function run(text: string, size: number, bold = false): string {
  return `<w:r><w:rPr>${bold ? "<w:b/>" : ""}<w:sz w:val="${size}"/><w:szCs w:val="${size}"/></w:rPr><w:t xml:space="preserve">${xmlText(text)}</w:t></w:r>`;
}

const paragraph = (content: string, style?: string) => `<w:p>${style ? `<w:pPr><w:pStyle w:val="${style}"/></w:pPr>` : ""}${content}</w:p>`;

const GRID = [1440, 3600, 2700, 1620];

function cell(text: string, width: number, header: boolean): string {
  const margins = header ? [100, 120] : [80, 120];
  const mar = `<w:tcMar><w:top w:w="${margins[0]}" w:type="dxa"/><w:left w:w="${margins[1]}" w:type="dxa"/><w:bottom w:w="${margins[0]}" w:type="dxa"/><w:right w:w="${margins[1]}" w:type="dxa"/></w:tcMar>`;
  const shade = header ? '<w:shd w:val="clear" w:color="auto" w:fill="EBF0F5"/>' : "";
  return `<w:tc><w:tcPr><w:tcW w:w="${width}" w:type="dxa"/>${shade}${mar}</w:tcPr>${paragraph(run(text, 20, header))}</w:tc>`;
}

const tableRow = (texts: readonly string[], header: boolean) =>
  `<w:tr>${header ? "<w:trPr><w:tblHeader/></w:trPr>" : ""}${texts.map((text, i) => cell(text, GRID[i]!, header)).join("")}</w:tr>`;

function documentXml(input: ExhibitListInput): string {
  const preparedBy = (input.preparedBy ?? "").trim();
  const body = [
    input.sample ? paragraph(run("SAMPLE DATA ONLY", 18, true)) : "",
    paragraph(run(listTitle(input.setName), 28, true), "Heading1"),
    paragraph(run(caseLine(input), 20)),
    preparedBy ? paragraph(run(preparedBy, 18)) : "",
    "<w:tbl>" +
      `<w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="9360" w:type="dxa"/>${tableBorders}<w:tblLayout w:type="fixed"/></w:tblPr>` +
      `<w:tblGrid>${GRID.map((w) => `<w:gridCol w:w="${w}"/>`).join("")}</w:tblGrid>` +
      tableRow(["Exhibit", "Description", "Bates range", "Pages"], true) +
      input.rows.map((row) => tableRow([row.exhibit, row.description, row.batesRange, row.pages], false)).join("") +
      "</w:tbl>",
    '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/>' +
      '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>',
  ].join("");
  return `${HEADER}<w:document xmlns:w="${W}" xmlns:r="${REL}"><w:body>${body}</w:body></w:document>`;
}

/** The Word file's bytes. */
export function buildExhibitListDocx(input: ExhibitListInput): Uint8Array {
  // Local midnight: the ZIP's DOS date has no zone, and fflate writes local fields.
  const mtime = new Date(2000, 0, 1);
  const encode = (text: string): ZippableFile => [new TextEncoder().encode(text), { mtime }];
  const parts: Record<(typeof DOCX_PART_NAMES)[number], string> = {
    "[Content_Types].xml": contentTypes,
    "_rels/.rels": packageRels,
    "word/_rels/document.xml.rels": documentRels,
    "word/styles.xml": styles,
    "word/document.xml": documentXml(input),
  };
  return zipSync(Object.fromEntries(DOCX_PART_NAMES.map((name) => [name, encode(parts[name])])));
}
