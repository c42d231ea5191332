/**
 * The file-processing worker's entry, bundled on its own to "/file-processing.worker.mjs". It
 * adjusts the PDF library once, then answers each request from the operation table. The entry is
 * the bundle's root, above every area, so it alone joins the upper areas' operations to the
 * engine's.
 */

import { builderProcessingOperations } from "@/builders";
import { projectProcessingOperations } from "@/projects";
import { serveProcessingRequests } from "../file-processing";
import { processingOperations } from "../processing-operations";
import { installPdfLibAdjustments } from "../pdf-reading";

installPdfLibAdjustments();
serveProcessingRequests(self as unknown as Parameters<typeof serveProcessingRequests>[0], {
  ...processingOperations,
  ...builderProcessingOperations,
  ...projectProcessingOperations,
});
