export * from "./limits";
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
export { readPdfForIntake } from "./pdf-intake";
export type { PdfIntakeResult } from "./pdf-intake";
export { inspectPdfPageCount, installPdfLibAdjustments, loadPdfForReading, pdfLibReading } from "./pdf-reading";
export { loadPdfRenderer, openWithRenderer, pdfjsDocumentLimits } from "./pdf-renderer";
