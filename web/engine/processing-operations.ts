/**
 * The worker's complete table of reachable operations. Each entry is the working path of an
 * operation whose page path forwards itself here through `processFileTask`.
 */

import type { OperationTable } from "./file-processing";
import { prepareDocumentFromBytes } from "./document-pdf";
import { inspectPdfPageCount, pdfLibReading } from "./pdf-reading";
import { buildStampPdfResult, prepareEmbeddedPayload } from "./stamp-pdf";
import { buildExhibitPdf } from "./exhibit-pdf";
import { buildVisitIndexPdf, buildVisitZip } from "./visit-export";

export const processingOperations: OperationTable = {
  pdfLibReading,
  inspectPdfPageCount,
  prepareDocumentFromBytes,
  prepareEmbeddedPayload,
  buildStampPdfResult,
  buildExhibitPdf,
  buildVisitZip,
  buildVisitIndexPdf,
};
