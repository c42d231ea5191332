"use client";

/**
 * The project's documents in folders: dragging and keyboard moves (`useDocumentList`), the lane of
 * rows drawn through the row window (`DocumentLane`), its tools, the plain folder header and the
 * incoming-files list.
 */

import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { ChevronDown, ChevronRight, Pencil, Trash2 } from "lucide-react";

import { describeIncomingOrigin, ORIGINAL_NOT_RETAINED } from "@/engine";
import { Button } from "@/frame";
import {
  MAX_FOLDER_NAME,
  StaleDocumentOrderError,
  applyFolderEdit,
  documentLaneForView,
  folderName,
  type DocumentFolderView,
  type DocumentLaneRow,
  type DocumentTree,
  type FolderEdit,
} from "@/projects";

import { DOCUMENT_ROW_ESTIMATE, DRAG_START_PIXELS, canCreateFolder, createFolderEdit, dropEdit, dropIndex, fileCountText, keyboardEdit, laneKey } from "./document-list";
import { rowSegments, scrollAtPointerEdge, scrollingAncestor, useRowWindow } from "./row-window";

interface DragState {
  key: string;
  pointerId: number;
  startX: number;
  startY: number;
  moving: boolean;
  /** The drawn other rows at the press: their index in the lane and middle in list coordinates. */
  drawn: { index: number; middle: number }[];
  draggedIndex: number;
  horizontal: boolean;
  origin: number;
  edit: FolderEdit | null;
  /** Removes the window's listeners of this drag. */
  stop: () => void;
}

export interface RowHandlers {
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  onClickCapture: (event: React.MouseEvent<HTMLElement>) => void;
}

/**
 * The drop index among the rows other than the dragged one. Only the drawn rows can be measured; a
 * windowed list draws a contiguous stretch around the pointer, so the first drawn row whose middle
 * lies after the pointer gives the place, counted in the whole lane without the dragged row.
 */
function slotAmongOthers(drag: DragState, pointer: number, laneLength: number): number {
  const withoutDragged = (index: number) => (drag.draggedIndex >= 0 && drag.draggedIndex < index ? index - 1 : index);
  if (drag.drawn.length === 0) return Math.max(0, laneLength - 1);
  const at = dropIndex(
    drag.drawn.map((row) => row.middle),
    pointer,
  );
  const next = drag.drawn[at];
  if (next) return withoutDragged(next.index);
  return withoutDragged((drag.drawn[drag.drawn.length - 1] as { index: number }).index + 1);
}

function tryEdit(tree: DocumentTree, edit: FolderEdit | null): DocumentTree {
  if (!edit) return tree;
  try {
    return applyFolderEdit(tree, edit);
  } catch (error) {
    if (error instanceof StaleDocumentOrderError) return tree;
    throw error;
  }
}

export function useDocumentList(view: DocumentFolderView, tree: DocumentTree, disabled: boolean, onEdit: (edit: FolderEdit) => void) {
  const listRef = useRef<HTMLDivElement>(null);
  const drag = useRef<DragState | null>(null);
  const swallowClick = useRef(false);
  const [dragView, setDragView] = useState<{ key: string; edit: FolderEdit | null } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);

  const baseLane = useMemo(() => documentLaneForView(view, tree), [view, tree]);
  const shownTree = useMemo(() => tryEdit(tree, dragView?.edit ?? null), [tree, dragView]);
  const lane = useMemo(() => (shownTree === tree ? baseLane : documentLaneForView(view, shownTree)), [baseLane, shownTree, tree, view]);

  const endDrag = useCallback(() => {
    drag.current?.stop();
    drag.current = null;
    setDragView(null);
    document.documentElement.classList.remove("is-reordering-documents");
  }, []);

  // A list taken away during a drag leaves no listeners on the window.
  useEffect(() => () => drag.current?.stop(), []);

  function pointerMoved(event: globalThis.PointerEvent): void {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    if (!current.moving) {
      if (Math.hypot(event.clientX - current.startX, event.clientY - current.startY) < DRAG_START_PIXELS) return;
      current.moving = true;
      document.documentElement.classList.add("is-reordering-documents");
    }
    const list = listRef.current;
    const container = list ? scrollingAncestor(list) : null;
    if (container) scrollAtPointerEdge(container, event.clientY);
    // The list may have scrolled since the press: middles are measured from its moving origin.
    const box = list?.getBoundingClientRect();
    const shift = box ? (current.horizontal ? box.left : box.top) - current.origin : 0;
    const pointer = (current.horizontal ? event.clientX : event.clientY) - current.origin - shift;
    const edit = dropEdit(baseLane, current.key, slotAmongOthers(current, pointer, baseLane.length));
    current.edit = edit;
    setDragView({ key: current.key, edit });
  }

  function pointerReleased(event: globalThis.PointerEvent): void {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    endDrag();
    if (!current.moving) return;
    swallowClick.current = true;
    if (current.edit && tryEdit(tree, current.edit) !== tree) onEdit(current.edit);
  }

  const handlersFor = (row: DocumentLaneRow): RowHandlers => {
    const key = laneKey(row);
    return {
      onPointerDown(event) {
        if (disabled || event.button !== 0 || row.kind === "loose") return;
        const list = listRef.current;
        if (!list) return;
        // A block list reports the default "row" direction too: only a flex row is laid out across.
        const style = getComputedStyle(list);
        const horizontal = style.display.endsWith("flex") && style.flexDirection.startsWith("row");
        const box = list.getBoundingClientRect();
        const origin = horizontal ? box.left : box.top;
        const draggedIndex = baseLane.findIndex((r) => laneKey(r) === key);
        const drawn: { index: number; middle: number }[] = [];
        for (const element of list.querySelectorAll<HTMLElement>("[data-row-index]")) {
          const index = Number(element.dataset.rowIndex);
          if (index === draggedIndex) continue;
          const r = element.getBoundingClientRect();
          drawn.push({ index, middle: (horizontal ? r.left + r.width / 2 : r.top + r.height / 2) - origin });
        }
        drawn.sort((a, b) => a.index - b.index);
        drag.current?.stop();
        // The window hears the rest of the drag: the row itself moves in the page as the preview
        // reorders the list, and a moved element loses its pointer capture.
        const move = (e: globalThis.PointerEvent) => pointerMoved(e);
        const up = (e: globalThis.PointerEvent) => pointerReleased(e);
        const cancel = () => endDrag();
        window.addEventListener("pointermove", move);
        window.addEventListener("pointerup", up);
        window.addEventListener("pointercancel", cancel);
        const stop = () => {
          window.removeEventListener("pointermove", move);
          window.removeEventListener("pointerup", up);
          window.removeEventListener("pointercancel", cancel);
        };
        drag.current = { key, pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, moving: false, drawn, draggedIndex, horizontal, origin, edit: null, stop };
      },
      onKeyDown(event) {
        if (disabled || event.target !== event.currentTarget) return;
        const edit = keyboardEdit(tree, row, event);
        if (!edit) return;
        event.preventDefault();
        setFocusedKey(key);
        onEdit(edit);
      },
      onClickCapture(event) {
        if (!swallowClick.current) return;
        swallowClick.current = false;
        event.stopPropagation();
        event.preventDefault();
      },
    };
  };

  const createFolder = () => {
    const edit = createFolderEdit(tree, disabled);
    if (!edit) return;
    onEdit(edit);
    setRenaming(edit.folderId);
  };

  return {
    lane,
    listRef,
    draggedKey: dragView?.key ?? null,
    focusedKey,
    setFocusedKey,
    handlersFor,
    renaming,
    setRenaming,
    canCreateFolder: canCreateFolder(tree, disabled),
    createFolder,
    disabled,
    onEdit,
  };
}

export type DocumentList = ReturnType<typeof useDocumentList>;

const HANDLE = "document-folder__handle flex min-w-0 flex-1 items-center gap-1 rounded px-1 text-left font-medium text-navy hover:bg-secondary disabled:opacity-60";

function FolderNameField({ name, onDone }: { name: string; onDone: (name: string | null) => void }) {
  const [text, setText] = useState(name);
  const finished = useRef(false);
  const finish = (value: string | null) => {
    if (finished.current) return;
    finished.current = true;
    onDone(value);
  };
  return (
    <input
      className="document-folder__name-field h-7 min-w-0 flex-1 rounded border border-input bg-card px-2 text-sm"
      aria-label="Folder name"
      maxLength={MAX_FOLDER_NAME}
      value={text}
      autoFocus
      onFocus={(event) => event.currentTarget.select()}
      onChange={(event) => setText(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === "Enter") finish(folderName(text));
        else if (event.key === "Escape") finish(null);
      }}
      onBlur={() => finish(folderName(text))}
    />
  );
}

/** A folder's header without editing, as the incoming-files list shows it. */
export function DocumentFolderBlock({ row, onToggle }: { row: Extract<DocumentLaneRow, { kind: "folder" | "loose" }>; onToggle?: (open: boolean) => void }) {
  if (row.kind === "loose") {
    return (
      <div className="document-folder document-folder--loose flex items-center justify-between gap-2 py-1 text-sm font-medium text-navy">
        <span className="document-folder__name truncate">Not in a folder</span>
        <span className="document-folder__count ml-auto text-xs text-ink">{fileCountText(row.count)}</span>
      </div>
    );
  }
  const Mark = row.open ? ChevronDown : ChevronRight;
  return (
    <div className="document-folder flex items-center gap-1 py-1 text-sm">
      <button type="button" className={HANDLE} aria-expanded={row.open} onClick={() => onToggle?.(!row.open)}>
        <Mark aria-hidden="true" className="size-4" />
        <span className="document-folder__name truncate">{row.name}</span>
        <span className="document-folder__count ml-auto text-xs text-ink">{fileCountText(row.count)}</span>
      </button>
    </div>
  );
}

function FolderRow({ row, list, handlers }: { row: Extract<DocumentLaneRow, { kind: "folder" }>; list: DocumentList; handlers: RowHandlers }) {
  const Mark = row.open ? ChevronDown : ChevronRight;
  const renaming = list.renaming === row.folderId;
  return (
    <div className="document-folder flex items-center gap-1 py-1 text-sm" role="group" aria-label={row.name}>
      {renaming ? (
        <FolderNameField
          name={row.name}
          onDone={(name) => {
            list.setRenaming(null);
            if (name) list.onEdit({ kind: "rename-folder", folderId: row.folderId, name });
          }}
        />
      ) : (
        <button
          type="button"
          className={HANDLE}
          aria-expanded={row.open}
          disabled={list.disabled}
          {...handlers}
          onClick={() => list.onEdit({ kind: "set-folder-open", folderId: row.folderId, open: !row.open })}
          onFocus={() => list.setFocusedKey(laneKey(row))}
        >
          <Mark aria-hidden="true" className="size-4" />
          <span className="document-folder__name truncate">{row.name}</span>
          <span className="document-folder__count ml-auto text-xs text-ink">{fileCountText(row.count)}</span>
        </button>
      )}
      <Button type="button" size="icon-sm" variant="ghost" aria-label={`Rename folder ${row.name}`} title="Rename this folder" disabled={list.disabled} onClick={() => list.setRenaming(row.folderId)}>
        <Pencil aria-hidden="true" className="size-4" />
      </Button>
      <Button
        type="button"
        size="icon-sm"
        variant="ghost"
        aria-label={`Remove folder ${row.name}`}
        title="Remove this folder. Its files stay in the project."
        disabled={list.disabled}
        onClick={() => list.onEdit({ kind: "delete-folder", folderId: row.folderId })}
      >
        <Trash2 aria-hidden="true" className="size-4" />
      </Button>
    </div>
  );
}

export interface DocumentRowProps {
  handlers: RowHandlers;
  dragging: boolean;
  onFocus: () => void;
}

/**
 * The lane: folder headers, the "Not in a folder" section and a row per document, windowed past
 * 100 rows. The dragged row and the row holding the focus are always drawn.
 */
export function DocumentLane({ list, renderDocument, className }: { list: DocumentList; renderDocument: (sourceId: string, row: DocumentRowProps) => ReactNode; className?: string }) {
  const { lane } = list;
  const keys = lane.map(laneKey);
  const keep = [list.draggedKey, list.focusedKey].map((key) => (key ? keys.indexOf(key) : -1));
  const window = useRowWindow(lane.length, DOCUMENT_ROW_ESTIMATE, list.listRef, keep);
  const draw = (index: number) => {
    const row = lane[index] as DocumentLaneRow;
    const key = keys[index] as string;
    const handlers = list.handlersFor(row);
    let body: ReactNode;
    if (row.kind === "document") {
      body = renderDocument(row.sourceId, { handlers, dragging: list.draggedKey === key, onFocus: () => list.setFocusedKey(key) });
    } else if (row.kind === "folder") {
      body = <FolderRow row={row} list={list} handlers={handlers} />;
    } else {
      body = <DocumentFolderBlock row={row} />;
    }
    return (
      <div key={key} data-row-index={index} data-lane-key={key} className={list.draggedKey === key ? "document-lane__row is-dragged" : "document-lane__row"}>
        {body}
      </div>
    );
  };
  return (
    <div ref={list.listRef} className={className ?? "document-lane"} data-testid="document-lane" data-windowed={window.windowed || undefined}>
      {rowSegments(window, lane.length, window.rowHeight).map((segment) =>
        segment.kind === "space" ? (
          <div key={segment.key} aria-hidden="true" style={{ height: segment.height }} />
        ) : (
          Array.from({ length: segment.end - segment.start }, (_, i) => draw(segment.start + i))
        ),
      )}
    </div>
  );
}

export function DocumentListTools({ list, hint }: { list: DocumentList; hint?: boolean }) {
  return (
    <div className="document-list-tools flex items-center justify-between gap-2 text-sm">
      {hint && <span className="document-list-tools__hint text-ink">Drag to reorder</span>}
      <Button type="button" size="sm" variant="outline" disabled={!list.canCreateFolder} onClick={list.createFolder}>
        New folder
      </Button>
    </div>
  );
}

export interface IncomingSource {
  id: string;
  fileName: string;
  status?: string;
  origin?: string;
  pageCount?: number;
  original?: unknown;
  printable?: unknown;
  reviewNotes?: string[];
  error?: string | null;
}

export function IncomingFiles({
  sources,
  tree,
  activeSourceId,
  inUse,
  disabled,
  batesProject,
  onOpen,
  onRemove,
  onEdit,
}: {
  sources: readonly IncomingSource[];
  tree: DocumentTree;
  activeSourceId: string | null;
  inUse: ReadonlySet<string>;
  disabled: boolean;
  batesProject: boolean;
  onOpen: (source: IncomingSource) => void;
  onRemove: (source: IncomingSource) => void;
  onEdit: (edit: FolderEdit) => void;
}) {
  if (sources.length === 0 && tree.folders.length === 0) return null;
  const byId = new Map(sources.map((source) => [source.id, source]));
  const lane = documentLaneForView("working", tree, activeSourceId);
  const statusText = (status?: string) => (status === "failed" ? "Could not import" : status === "needs-review" ? "Needs review" : "Ready");
  const removeTip = (id: string) =>
    !inUse.has(id)
      ? "Remove from this project"
      : batesProject
        ? "This file is in the Bates packet. Remove it from the packet first, or keep it in this project."
        : "This file is used by records, exhibit labels, or unmarked packet pages in this project.";
  return (
    <section className="incoming-files grid gap-2" aria-labelledby="incoming-files-heading" data-testid="incoming-files">
      <h2 id="incoming-files-heading" className="font-heading text-lg font-semibold text-navy">
        Incoming files
      </h2>
      <p className="text-sm text-ink">
        {batesProject
          ? "These files are in the Bates packet in import order. Reorder that list to change numbering. Open a file only if you need to drop pages from the working copy."
          : "Importing does not stamp or export. Open a ready file, choose pages, then stamp. Add another batch to this project at any time."}
      </p>
      <ul className="grid gap-2">
        {lane.map((row) => {
          if (row.kind !== "document") {
            return (
              <li key={laneKey(row)}>
                <DocumentFolderBlock row={row} onToggle={row.kind === "folder" ? (open) => onEdit({ kind: "set-folder-open", folderId: row.folderId, open }) : undefined} />
              </li>
            );
          }
          const source = byId.get(row.sourceId);
          if (!source) return null;
          const pages = source.pageCount ? ` · ${source.pageCount} ${source.pageCount === 1 ? "page" : "pages"}` : "";
          return (
            <li key={laneKey(row)} className="incoming-files__item flex flex-wrap items-center gap-2 rounded border border-border bg-card p-2 text-sm" data-testid="incoming-file">
              {source.id === activeSourceId && <span className="incoming-files__open rounded bg-teal px-1.5 text-xs text-paper">Open now</span>}
              <span className="incoming-files__name font-medium text-navy">{source.fileName}</span>
              <span className="incoming-files__origin text-ink">{`${describeIncomingOrigin(source.origin)}${pages}`}</span>
              <span className="incoming-files__status text-teal">{statusText(source.status)}</span>
              {!source.original && <span>{ORIGINAL_NOT_RETAINED}</span>}
              {source.reviewNotes?.map((note) => (
                <span key={note}>{note}</span>
              ))}
              {source.error && <span role="status">{source.error}</span>}
              {Boolean(source.printable) && (
                <Button type="button" size="sm" variant="outline" disabled={disabled} onClick={() => onOpen(source)}>
                  Open file
                </Button>
              )}
              <Button type="button" size="sm" variant="outline" title={removeTip(source.id)} disabled={disabled} onClick={() => onRemove(source)}>
                Remove from project
              </Button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
