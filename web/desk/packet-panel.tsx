"use client";

import { useMemo, useRef, useState, type ReactNode } from "react";

import {
  describePacketItem,
  packetDropApplies,
  packetTakenOut,
  packetWorkMode,
  type Packet,
  type PacketItem,
  type PacketRecord,
  type PacketSource,
} from "@/builders";
import { Button } from "@/frame";

import type { DeskStamp } from "./deps";
import { ExportReviewActions, ExportReviewSettings, type ExportReviewProps } from "./export-review";
import { exportReviewModel, pagesWord, PREVIEW_FOLD_ABOVE, previewPagesShown, type ReviewModel } from "./packet-panel-model";

export const DRAG_START = 4;
export const DROP_NEAR = 8;

export interface PacketPanelProps extends Omit<ExportReviewProps, "model"> {
  projectType: string;
  documentFolders: unknown;
  stamps: readonly DeskStamp[];
  sources: readonly PacketSource[];
  canUndo: boolean;
  pendingSort: { by: "filename" | "entered"; items: PacketItem[] } | null;
  onAddRecord: (recordId: string) => void;
  onAddSourcePages: (sourceId: string, first: string, last: string) => string | null;
  onRemoveItem: (itemId: string) => void;
  onPutBack: (sourceId: string) => void;
  onMove: (itemId: string, delta: number) => void;
  onReorder: (from: number, to: number) => void;
  onRequestSort: (by: "filename" | "entered") => void;
  onApplySort: () => void;
  onCancelSort: () => void;
  onUndo: () => void;
  onToggleIndex: (on: boolean) => void;
  ledger: unknown;
  productionRevisions: readonly unknown[];
  desktop: boolean;
  /** Draws one preview page's picture (the page pictures live with the document list). */
  renderPreviewPicture?: (page: ReviewModel["pages"][number], packet: Packet) => ReactNode;
}

const printableWithPages = (sources: readonly PacketSource[]) =>
  sources.filter((s) => Boolean(s.printable) && typeof s.pageCount === "number" && s.pageCount >= 1);

export function PacketPanel(props: PacketPanelProps) {
  const { packet, stamps, sources } = props;
  const records = stamps as unknown as PacketRecord[];
  const model = useMemo(
    () =>
      exportReviewModel({
        projectId: props.projectId,
        projectType: props.projectType,
        packet,
        records,
        sources,
        documentFolders: props.documentFolders,
        ledger: props.ledger,
        productionRevisions: props.productionRevisions,
        caseBatesRanges: props.caseBatesRanges,
        reprintChoice: props.reprintChoice,
        continuation: props.continuation as "continue",
        desktop: props.desktop,
      }),
    [props.projectId, props.projectType, packet, records, sources, props.documentFolders, props.ledger, props.productionRevisions, props.caseBatesRanges, props.reprintChoice, props.continuation, props.desktop],
  );
  const bates = packetWorkMode(packet) === "bates";
  const numbers = bates || props.projectType === "discovery-production";
  const disabled = props.disabled || props.exporting;
  return (
    <section className="packet-panel" aria-label={bates ? "Bates project" : "Packet"} data-testid="packet-panel">
      <h3 className="font-heading text-xl text-navy">{bates ? "Bates project" : "Packet"}</h3>
      <p className="desk-hint">
        {bates
          ? "Bates numbering is the work of this project. Drop files, they appear here in import order, then preview the numbers and reorder until the packet is right. REC stamps are optional."
          : "Choose records and unmarked source pages, put them in order, then download one PDF. Bates numbers are the first choice below, before any page thumbnails."}
        {" Removing a row from this list does not delete the file or the REC. Repeats are allowed. This is an organization copy, not a case file and not legal advice."}
      </p>
      <ExportReviewSettings {...props} model={model} />
      <PacketAdding {...props} bates={bates} disabled={disabled} />
      <PacketCommands {...props} disabled={disabled} />
      {props.pendingSort && <ProposedOrder {...props} records={records} disabled={disabled} />}
      <PacketItems {...props} records={records} bates={bates} disabled={disabled} />
      {numbers && <TakenOut {...props} disabled={disabled} />}
      <PacketPreview {...props} model={model} bates={bates} />
      <ExportReviewActions {...props} model={model} />
    </section>
  );
}

function PageFields({ first, last, setFirst, setLast, disabled }: { first: string; last: string; setFirst: (t: string) => void; setLast: (t: string) => void; disabled: boolean }) {
  return (
    <span className="packet-add__pages">
      <label>
        Pages <input aria-label="First page to add" inputMode="numeric" placeholder="1" value={first} disabled={disabled} onChange={(e) => setFirst(e.target.value)} />
      </label>
      <label>
        to <input aria-label="Last page to add" inputMode="numeric" placeholder="all" value={last} disabled={disabled} onChange={(e) => setLast(e.target.value)} />
      </label>
    </span>
  );
}

function PacketAdding({ stamps, sources, onAddRecord, onAddSourcePages, bates, disabled }: PacketPanelProps & { bates: boolean }) {
  const printable = printableWithPages(sources);
  const [recordId, setRecordId] = useState("");
  const [sourceId, setSourceId] = useState("");
  const [first, setFirst] = useState("");
  const [last, setLast] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const chosenRecord = stamps.some((s) => s.id === recordId) ? recordId : (stamps[0]?.id ?? "");
  const chosenSource = printable.some((s) => s.id === sourceId) ? sourceId : (printable[0]?.id ?? "");
  const addPages = () => setMessage(onAddSourcePages(chosenSource, first, last));
  const fileSelect = (
    <select aria-label="File" value={chosenSource} disabled={disabled || printable.length === 0} onChange={(e) => setSourceId(e.target.value)}>
      {printable.length === 0 && <option value="">No printable files</option>}
      {printable.map((s) => (
        <option key={s.id} value={s.id}>
          {`${s.fileName ?? s.id} · ${pagesWord(s.pageCount ?? 0)}`}
        </option>
      ))}
    </select>
  );
  if (bates) {
    return (
      <div className="packet-add">
        <p className="desk-hint">Dropped files are added to this packet in the order you imported them. Reorder the list, then review Bates numbers on the pages below. Choosing specific pages is optional.</p>
        <details>
          <summary>Include only some pages from a file</summary>
          <label>File {fileSelect}</label>
          <PageFields first={first} last={last} setFirst={setFirst} setLast={setLast} disabled={disabled} />
          <Button size="sm" variant="outline" disabled={disabled || !chosenSource} onClick={addPages}>
            Add those pages
          </Button>
          {message && <p className="desk-hint">{message}</p>}
        </details>
      </div>
    );
  }
  return (
    <div className="packet-add">
      <label>
        Record to add
        <select value={chosenRecord} disabled={disabled || stamps.length === 0} onChange={(e) => setRecordId(e.target.value)}>
          {stamps.length === 0 && <option value="">No records yet</option>}
          {stamps.map((s) => (
            <option key={s.id} value={s.id}>{`${s.id} · ${s.sourceName ?? ""}`}</option>
          ))}
        </select>
      </label>
      <Button size="sm" variant="outline" disabled={disabled || !chosenRecord} onClick={() => onAddRecord(chosenRecord)}>
        Add record
      </Button>
      <label>Unmarked pages from {fileSelect}</label>
      <PageFields first={first} last={last} setFirst={setFirst} setLast={setLast} disabled={disabled} />
      <Button size="sm" variant="outline" disabled={disabled || !chosenSource} onClick={addPages}>
        Add unmarked pages
      </Button>
      <p className="desk-hint">{message ?? "Blank page numbers add every printable page from that file. Unmarked pages have no REC stamp."}</p>
    </div>
  );
}

function PacketCommands({ packet, canUndo, onRequestSort, onUndo, onToggleIndex, disabled }: PacketPanelProps) {
  const few = packet.items.length < 2;
  return (
    <div className="packet-commands">
      <Button size="sm" variant="outline" disabled={disabled || few} onClick={() => onRequestSort("filename")}>
        Sort by filename
      </Button>
      <Button size="sm" variant="outline" disabled={disabled || few} onClick={() => onRequestSort("entered")}>
        Sort by entered date
      </Button>
      <Button size="sm" variant="outline" disabled={disabled || !canUndo} onClick={onUndo}>
        Undo
      </Button>
      <label className="review-check">
        <input type="checkbox" checked={packet.includeIndex !== false} disabled={disabled} onChange={(e) => onToggleIndex(e.target.checked)} />
        Include an index page
      </label>
    </div>
  );
}

function ProposedOrder({ pendingSort, records, sources, packet, onApplySort, onCancelSort, disabled }: PacketPanelProps & { records: PacketRecord[] }) {
  if (!pendingSort) return null;
  return (
    <div className="packet-proposal" data-testid="packet-proposed-order">
      <p>
        {pendingSort.by === "filename"
          ? "Proposed order by filename. This is not a legal order."
          : "Proposed order by the date entered here. That is not an event date and not a legal order."}
      </p>
      <ol>
        {pendingSort.items.map((item) => (
          <li key={item.id}>{describePacketItem(item, records, sources, packet)}</li>
        ))}
      </ol>
      <Button size="sm" disabled={disabled} onClick={onApplySort}>
        Apply this order
      </Button>
      <Button size="sm" variant="outline" disabled={disabled} onClick={onCancelSort}>
        Cancel
      </Button>
    </div>
  );
}

/** The row a drag released at `pointerY` lands on, or null when it was released away from the list. */
export function packetDropTarget(rows: readonly { top: number; bottom: number }[], pointerY: number, list: { top: number; bottom: number }): number | null {
  const under = rows.findIndex((r) => pointerY >= r.top && pointerY < r.bottom);
  if (under >= 0) return under;
  if (pointerY < list.top - DROP_NEAR || pointerY > list.bottom + DROP_NEAR) return null;
  const below = rows.findIndex((r) => (r.top + r.bottom) / 2 > pointerY);
  if (below >= 0) return below;
  return rows.length > 0 ? rows.length - 1 : null;
}

function PacketItems({ packet, records, sources, bates, disabled, onMove, onRemoveItem, onReorder }: PacketPanelProps & { records: PacketRecord[]; bates: boolean }) {
  const list = useRef<HTMLOListElement>(null);
  const drag = useRef<{ from: number; y: number; moved: boolean } | null>(null);
  const [dragging, setDragging] = useState<number | null>(null);
  const items = packet.items;
  if (items.length === 0) {
    return (
      <p className="desk-hint" data-testid="packet-empty">
        {bates ? "Nothing in this packet yet. Drop files above; they appear here in import order." : "Nothing in this packet yet. Add a record or unmarked pages."}
      </p>
    );
  }
  const release = (pointerY: number) => {
    const started = drag.current;
    drag.current = null;
    setDragging(null);
    if (!started?.moved || !list.current) return;
    const rows = [...list.current.querySelectorAll<HTMLElement>("[data-packet-row]")].map((el) => el.getBoundingClientRect());
    const to = packetDropTarget(rows, pointerY, list.current.getBoundingClientRect());
    if (to !== null && packetDropApplies(started.from, to)) onReorder(started.from, to);
  };
  return (
    <ol ref={list} className="packet-items" aria-label="Packet items" data-testid="packet-items">
      {items.map((item, index) => {
        const label = describePacketItem(item, records, sources, packet);
        return (
          <li
            key={item.id}
            data-packet-row
            tabIndex={0}
            aria-label={label}
            className="packet-row"
            data-dragging={dragging === index || undefined}
            onKeyDown={(event) => {
              if (!(event.altKey || event.metaKey) || disabled) return;
              if (event.key === "ArrowUp" && index > 0) onMove(item.id, -1);
              else if (event.key === "ArrowDown" && index < items.length - 1) onMove(item.id, 1);
              else return;
              event.preventDefault();
            }}
            onPointerDown={(event) => {
              if (disabled || event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
              event.currentTarget.setPointerCapture?.(event.pointerId);
              drag.current = { from: index, y: event.clientY, moved: false };
            }}
            onPointerMove={(event) => {
              const started = drag.current;
              if (!started || started.moved || Math.abs(event.clientY - started.y) < DRAG_START) return;
              started.moved = true;
              setDragging(index);
            }}
            onPointerUp={(event) => release(event.clientY)}
            onPointerCancel={() => {
              drag.current = null;
              setDragging(null);
            }}
          >
            <span className="packet-row__place">{`${index + 1} of ${items.length}`}</span>
            <span className="packet-row__text">{label}</span>
            <span className="packet-row__actions">
              <Button size="xs" variant="outline" disabled={disabled || index === 0} onClick={() => onMove(item.id, -1)}>
                Move up
              </Button>
              <Button size="xs" variant="outline" disabled={disabled || index === items.length - 1} onClick={() => onMove(item.id, 1)}>
                Move down
              </Button>
              <Button size="xs" variant="outline" disabled={disabled} onClick={() => onRemoveItem(item.id)}>
                Remove from packet
              </Button>
            </span>
          </li>
        );
      })}
    </ol>
  );
}

function TakenOut({ packet, sources, onPutBack, disabled }: PacketPanelProps) {
  const ids = packetTakenOut(packet);
  const files = ids.map((id) => sources.find((s) => s.id === id)).filter((s): s is PacketSource => Boolean(s));
  if (files.length === 0) return null;
  return (
    <div className="packet-taken-out">
      <h4 className="font-heading text-navy">Taken out of this packet</h4>
      <p className="desk-hint">Tessivane leaves these files out when it adds missing files to the packet. Put one back to include all its pages again.</p>
      <ul>
        {files.map((file) => (
          <li key={file.id}>
            {file.fileName}
            <Button size="xs" variant="outline" disabled={disabled} aria-label={`Put ${file.fileName} back in the packet`} onClick={() => onPutBack(file.id)}>
              Put back
            </Button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function PacketPreview({ model, bates, packet, renderPreviewPicture }: PacketPanelProps & { model: ReviewModel; bates: boolean }) {
  const pages = model.pages;
  const [open, setOpen] = useState(pages.length <= PREVIEW_FOLD_ABOVE);
  return (
    <details className="packet-preview" open={open} onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)} data-testid="packet-preview">
      <summary>
        {bates ? "Bates preview" : "Packet preview"}
        {pages.length > 0 && ` · ${pagesWord(pages.length)}`}
      </summary>
      {model.previewError ? (
        <p className="desk-problem">{model.previewError}</p>
      ) : pages.length === 0 ? (
        <p className="desk-hint">{bates ? "Drop files above. They appear in the packet in import order, then their Bates numbers show here." : "No output pages yet."}</p>
      ) : (
        <>
          <p className="desk-hint">
            {bates
              ? "These pages are the packet in list order, with Bates numbers. Reorder the list above until this is the file you want to generate."
              : "Each thumbnail is that page. The downloaded PDF uses these pages, in this order. Open this only after Bates numbers are set."}
          </p>
          {open && (
            <ol className="packet-preview__pages">
              {previewPagesShown(pages).map((page) => (
                <li key={page.outputIndex} className="packet-preview__page">
                  <span className="font-mono">{page.outputIndex}</span>
                  {page.batesLabel && <span className="font-mono font-bold">{page.batesLabel}</span>}
                  <span>{page.label}</span>
                  {renderPreviewPicture?.(page, packet)}
                </li>
              ))}
            </ol>
          )}
        </>
      )}
    </details>
  );
}
