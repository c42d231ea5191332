"use client";

import type { PacketSource } from "@/builders";

import { PacketPanel } from "./packet-panel";
import { useDesk, useDeskActions } from "./use-desk";

export function LivePacketTools({ desktop }: { desktop: boolean }) {
  const s = useDesk((state, derived) => ({
    projectId: state.project.id,
    projectType: state.project.type,
    documentFolders: state.documentFolders,
    packet: state.packet,
    stamps: state.stamps,
    sources: state.sources,
    disabled: derived.busy,
    exporting: state.isExportingPacket,
    canUndo: state.packetUndo.length > 0,
    pendingSort: state.pendingSort,
    ledger: state.batesLedger,
    exports: state.packetExports,
    productionRevisions: state.productionRevisions,
    caseBatesRanges: state.caseBatesRanges,
    reprintChoice: state.reprintChoice,
    continuation: state.batesContinuation,
    finalizeRefusal: derived.deskApplyRefusal,
  }));
  const a = useDeskActions();
  return (
    <section className="tool-panel" aria-label="Bates" data-testid="live-packet-tools">
      <PacketPanel
        {...s}
        sources={s.sources as unknown as PacketSource[]}
        desktop={desktop}
        onAddRecord={a.handleAddRecord}
        onAddSourcePages={a.handleAddSourcePages}
        onRemoveItem={a.handleRemovePacketItem}
        onPutBack={a.handlePutBackInPacket}
        onMove={a.handleMovePacketItem}
        onReorder={a.handleReorderPacket}
        onRequestSort={a.handleRequestSort}
        onApplySort={a.handleApplySort}
        onCancelSort={a.handleCancelSort}
        onUndo={a.handleUndoPacket}
        onToggleIndex={a.handleToggleIndex}
        onChangePacket={a.handleChangePacket}
        onReprintChoice={a.setReprintChoice}
        onContinuation={a.setBatesContinuation}
        onDownload={() => void a.exportPacketPdf()}
        onFinalize={() => void a.finalizePacket()}
        onRedownload={(record, what, part) => void a.handleRedownload(record, what, part)}
        onRetry={(record) => void a.finalizePacket(record)}
        onVoid={(record) => void a.handleVoidExport(record)}
        onReviewRestore={(settings, choice) => void a.handleReviewRestore(settings, choice)}
      />
    </section>
  );
}
