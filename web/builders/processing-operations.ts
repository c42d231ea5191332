/**
 * The builders' operations in the file-processing worker's table. The worker's entry joins them
 * to the engine's own: the engine sits below the builders and cannot name them itself.
 */

import { makeExhibitPdf, type ExhibitPdfRequest } from "@/engine";
import { carriedBatesMarker } from "./bates-marks";
import { buildPacketExportArtifacts } from "./packet-pdf";

export const builderProcessingOperations = {
  buildPacketExportArtifacts,
  // The engine's exhibit operation cannot draw a production's Bates labels; this one can.
  buildExhibitPdf: (request: ExhibitPdfRequest) => makeExhibitPdf(request, carriedBatesMarker),
};
