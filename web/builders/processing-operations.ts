/**
 * The builders' operations in the file-processing worker's table. The worker's entry joins them
 * to the engine's own: the engine sits below the builders and cannot name them itself.
 */

import { buildPacketExportArtifacts } from "./packet-pdf";

export const builderProcessingOperations = {
  buildPacketExportArtifacts,
};
