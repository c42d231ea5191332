/**
 * The rows of a packet that name a stamped record or a source. A packet outlives its rows' targets
 * (a record deleted, a source removed), so every save prunes rows whose target is gone.
 */

import { isRecord } from "@/engine";

type Row = Record<string, unknown>;

/** A copy without the rows whose record or source is not listed. */
export function prunePacketByIds<T extends object>(
  packet: T | null | undefined,
  recordIds: ReadonlySet<string>,
  sourceIds: ReadonlySet<string>,
): T & Row {
  const source: Row = isRecord(packet) ? (packet as Row) : {};
  const items = Array.isArray(source.items) ? source.items : [];
  const kept = items.filter((item) => {
    if (!isRecord(item)) return false;
    if (item.kind === "record") return typeof item.recordId === "string" && recordIds.has(item.recordId);
    if (item.kind === "source-pages") return typeof item.sourceId === "string" && sourceIds.has(item.sourceId);
    return true;
  });
  const out: Row = { ...source, items: kept, includeIndex: source.includeIndex !== false };
  if (Array.isArray(source.takenOut)) {
    const takenOut = source.takenOut.filter((id) => typeof id === "string" && sourceIds.has(id));
    if (takenOut.length > 0) out.takenOut = takenOut;
    else delete out.takenOut;
  }
  return out as T & Row;
}
