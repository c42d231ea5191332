"use client";

/**
 * The project's documents in folders: dragging and keyboard moves (`useDocumentList`), the lane of
 * rows drawn through the row window (`DocumentLane`), its tools, the plain folder header and the
 * incoming-files list.
 */

import { useCallback, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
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
  /** Middles of the other rows at the press, in list coordinates, and whether the list is a row. */
  middles: number[];
  horizontal: boolean;
  origin: number;
  edit: FolderEdit | null;
}

export interface RowHandlers {
  "data-lane-key": string;
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onPointerMove: (event: PointerEvent<HTMLElement>) => void;
  onPointerUp: (event: PointerEvent<HTMLElement>) => void;
  onPointerCancel: () => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  onClickCapture: (event: React.MouseEvent<HTMLElement>) => void;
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
    drag.current = null;
    setDragView(null);
    document.documentElement.classList.remove("is-reordering-documents");
  }, []);

  const handlersFor = (row: DocumentLaneRow): RowHandlers => {
    const key = laneKey(row);
    return {
      "data-lane-key": key,
      onPointerDown(event) {
        if (disabled || event.button !== 0 || row.kind === "loose") return;
        const list = listRef.current;
        if (!list) return;
        const horizontal = getComputedStyle(list).flexDirection.startsWith("row");
        const box = list.getBoundingClientRect();
        const origin = horizontal ? box.left : box.top;
        const middles: number[] = [];
        for (const element of list.querySelectorAll<HTMLElement>("[data-lane-key]")) {
          if (element.dataset.laneKey === key) continue;
          const r = element.getBoundingClientRect();
          middles.push((horizontal ? r.left + r.width / 2 : r.top + r.height / 2) - origin);
        }
        (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
        drag.current = { key, pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, moving: false, middles, horizontal, origin, edit: null };
      },
      onPointerMove(event) {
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
        const edit = dropEdit(baseLane, current.key, dropIndex(current.middles, pointer));
        current.edit = edit;
        setDragView({ key: current.key, edit });
      },
      onPointerUp(event) {
        const current = drag.current;
        if (!current || current.pointerId !== event.pointerId) return;
        (event.currentTarget as HTMLElement).releasePointerCapture?.(event.pointerId);
        endDrag();
        if (!current.moving) return;
        swallowClick.current = true;
        if (current.edit && tryEdit(tree, current.edit) !== tree) onEdit(current.edit);
      },
      onPointerCancel: endDrag,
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
      className="document-folder__name-field"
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
      <div className="document-folder document-folder--loose">
        <span className="document-folder__name">Not in a folder</span>
        <span className="document-folder__count">{fileCountText(row.count)}</span>
      </div>
    );
  }
  const Mark = row.open ? ChevronDown : ChevronRight;
  return (
    <div className="document-folder">
      <button type="button" className="document-folder__handle" aria-expanded={row.open} onClick={() => onToggle?.(!row.open)}>
        <Mark aria-hidden="true" />
        <span className="document-folder__name">{row.name}</span>
        <span className="document-folder__count">{fileCountText(row.count)}</span>
      </button>
    </div>
  );
}

function FolderRow({ row, list, handlers }: { row: Extract<DocumentLaneRow, { kind: "folder" }>; list: DocumentList; handlers: RowHandlers }) {
  const Mark = row.open ? ChevronDown : ChevronRight;
  const renaming = list.renaming === row.folderId;
  return (
    <div className="document-folder" role="group" aria-label={row.name}>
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
          className="document-folder__handle"
          aria-expanded={row.open}
          disabled={list.disabled}
          {...handlers}
          onClick={() => list.onEdit({ kind: "set-folder-open", folderId: row.folderId, open: !row.open })}
          onFocus={() => list.setFocusedKey(handlers["data-lane-key"])}
        >
          <Mark aria-hidden="true" />
          <span className="document-folder__name">{row.name}</span>
          <span className="document-folder__count">{fileCountText(row.count)}</span>
        </button>
      )}
      <Button type="button" size="icon-sm" variant="ghost" aria-label={`Rename folder ${row.name}`} title="Rename this folder" disabled={list.disabled} onClick={() => list.setRenaming(row.folderId)}>
        <Pencil aria-hidden="true" />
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
        <Trash2 aria-hidden="true" />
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
      <div key={key} data-row-index={index} className={list.draggedKey === key ? "document-lane__row is-dragged" : "document-lane__row"}>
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
    <div className="document-list-tools">
      {hint && <span className="document-list-tools__hint">Drag to reorder</span>}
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
    <section className="incoming-files" aria-labelledby="incoming-files-heading" data-testid="incoming-files">
      <h2 id="incoming-files-heading">Incoming files</h2>
      <p>
        {batesProject
          ? "These files are in the Bates packet in import order. Reorder that list to change numbering. Open a file only if you need to drop pages from the working copy."
          : "Importing does not stamp or export. Open a ready file, choose pages, then stamp. Add another batch to this project at any time."}
      </p>
      <ul>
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
            <li key={laneKey(row)} className="incoming-files__item" data-testid="incoming-file">
              {source.id === activeSourceId && <span className="incoming-files__open">Open now</span>}
              <span className="incoming-files__name">{source.fileName}</span>
              <span className="incoming-files__origin">{`${describeIncomingOrigin(source.origin)}${pages}`}</span>
              <span className="incoming-files__status">{statusText(source.status)}</span>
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
              <Button type="button" size="sm" variant="outline" title={removeTip(source.id)} disabled={disabled || inUse.has(source.id)} onClick={() => onRemove(source)}>
                Remove from project
              </Button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
