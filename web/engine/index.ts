export * from "./limits";
export { errorText, isPlainRecord, isRecord, recordsOf } from "./guards";
export { cleanSingleLine, cutToLength, stripControlCharacters } from "./typed-text";
export {
  PROCESSING_TIMEOUT_MESSAGE,
  dataSize,
  needsProcessingWorker,
  processFileTask,
  setProcessingArgumentResolver,
} from "./file-processing";
export type { ProcessingReply, ProcessingRequest } from "./file-processing";
export { PDF_UNPACKS_TOO_FAR_MESSAGE, decodePdfStream } from "./pdf-bound";
export { appearanceEscapes, firstPageWithEscapingGlyphs, pageDrawingIsBalanced } from "./pdf-drawing-scan";
export { PDF_CHECK_BUDGETS, PDF_CHECK_TOO_LONG_MESSAGE, readPdfForIntake } from "./pdf-intake";
export type { PdfCheckBudgets, PdfIntakeResult } from "./pdf-intake";
export { inspectPdfPageCount, installPdfLibAdjustments, loadPdfForReading, pdfLibReading } from "./pdf-reading";
export { loadPdfRenderer, openRendererDocument, openWithRenderer, pdfjsDocumentLimits, usePdfRenderer } from "./pdf-renderer";
export type { PdfRenderer, RendererDocument } from "./pdf-renderer";
export { documentToPdf, prepareDocumentFromBytes } from "./document-pdf";
export type { DocumentKind, PrintedDocument, PrintedSource } from "./document-pdf";
export {
  assertReadableDocumentText,
  decodeUtf8,
  documentPlainText,
  parseMarkdown,
  parsePlainText,
} from "./document-text";
export type { DocumentBlock, DocumentReading, TextRun } from "./document-text";
export { extractDocx } from "./docx-reader";
export { extractEml } from "./eml-reader";
export { IMAGE_NOT_PRINTED_MESSAGE, embedDocumentImageWithBudget } from "./image-embed";
export * from "./images";
export { parsePageKeep } from "./page-keep";
export type { PageKeep } from "./page-keep";
export { toWinAnsi, winAnsiCovers } from "./win-ansi";
export * from "./records";
export * from "./record-marks";
export {
  FLATTENED_ANNOTATION_PREFIX,
  SEALED_PAGE_NAME,
  assertNoStrayPages,
  copySanitizedPages,
  flattenAnnotationsUnder,
  rectFromCorners,
  rotatedTextRect,
  sanitizePdfPage,
  sealPageForMarks,
  streamBytesForReading,
} from "./pdf-pages";
export { sha256Hex } from "./sha256";
export * from "./stamp-pdf";
export * from "./intake";
export { IMAGE_NOT_READ_ERROR, prepareImage, webViewImageCodec } from "./image-intake";
export type { DecodedImage, ImageCodec, PreparedImage } from "./image-intake";
export * from "./page-geometry";
export * from "./exhibit-sticker";
export * from "./exhibit-pdf";
export {
  embedFontSubset,
  embedSubsetFonts,
  fontCovers,
  fontFor,
  textOutsideFontsMessage,
  winAnsiEncodes,
} from "./pdf-fonts";
export type { EmbeddedFonts } from "./pdf-fonts";
export { copyPagesSanitised, onPage, refusalOnPage } from "./page-refusals";
export {
  VISIT_NO_STAMPS_MESSAGE,
  VISIT_OUTPUT_LIMIT,
  VISIT_ZIP_TOO_LARGE_MESSAGE,
  buildVisitIndexPdf,
  buildVisitZip,
  fitLine,
  visitRecordLines,
} from "./visit-export";
export type { VisitIndexRecord, VisitZipEntry } from "./visit-export";
