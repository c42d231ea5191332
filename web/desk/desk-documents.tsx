"use client";

import { useCallback, useMemo, useState, type MouseEvent as ReactMouseEvent } from "react";

import { ReadOnlyFence } from "@/frame";
import { documentTree, type StoredDocumentFolders } from "@/projects";
import type { ProjectSource } from "@/engine";

import { keyboardMenuPoint, moreButtonMenuPoint, opensMenuFromKeyboard } from "./desk-menu";
import { DeskMenu, type OpenMenu } from "./desk-menu-view";
import { liveSourceStatusLabel, pageCountText, titleFromFileName } from "./desk-helpers";
import { DocumentLane, DocumentListTools, useDocumentList, type DocumentRowProps } from "./document-list-view";
import { FailedFilesNotice } from "./file-drop";
import { LiveSourceFace } from "./source-face";
import { useDesk, useDeskActions } from "./use-desk";

export const EMPTY_HEARING_SET_TEXT = "No files of its own: its exhibits take their pages from a production. You can also import a file here.";
export const EMPTY_PROJECT_TEXT = "No files in this project yet. Import a photo, PDF, or document to inspect pages.";

function DocumentRow({
  document,
  open,
  row,
  onMenu,
}: {
  document: ProjectSource;
  open: boolean;
  row: DocumentRowProps;
  onMenu: (document: ProjectSource, point: { x: number; y: number }, opener: HTMLElement) => void;
}) {
  const actions = useDeskActions();
  const { handlers } = row;
  return (
    <div className="desk-document" data-dragging={row.dragging || undefined}>
      <button
        type="button"
        className="desk-document__open"
        aria-pressed={open}
        data-testid="live-document-row"
        {...handlers}
        onFocus={row.onFocus}
        onClick={() => void actions.selectLiveDocument(document)}
        onContextMenu={(event: ReactMouseEvent<HTMLButtonElement>) => {
          event.preventDefault();
          onMenu(document, { x: event.clientX, y: event.clientY }, event.currentTarget);
        }}
        onKeyDown={(event) => {
          if (opensMenuFromKeyboard(event)) {
            event.preventDefault();
            onMenu(document, keyboardMenuPoint(event.currentTarget.getBoundingClientRect()), event.currentTarget);
            return;
          }
          handlers.onKeyDown(event);
        }}
      >
        {document.printable && (
          <span className="desk-document__face">
            <LiveSourceFace source={document} pageNumber={1} compact />
          </span>
        )}
        <span className="desk-document__text">
          <span className="desk-document__title">{titleFromFileName(document.fileName)}</span>
          <span className="desk-hint">{liveSourceStatusLabel(document)}</span>
          <span className="desk-hint" data-testid="live-document-pages">
            {pageCountText(document.pageCount)}
          </span>
        </span>
      </button>
      <button
        type="button"
        className="case-project__more"
        aria-label={`More for ${document.fileName}`}
        aria-haspopup="menu"
        onClick={(event) => onMenu(document, moreButtonMenuPoint(event.currentTarget.getBoundingClientRect()), event.currentTarget)}
      >
        …
      </button>
    </div>
  );
}

/** The document list: its tools, the failed-files notice and the rows; moves and folder edits are off while read-only. */
export function DeskDocuments({ readOnly }: { readOnly: boolean }) {
  const view = useDesk((s, d) => ({
    sources: s.sources,
    folders: s.documentFolders,
    current: s.currentSourceId,
    type: s.project.type,
    busy: d.busy,
    exporting: s.isExportingPacket,
    revision: s.documentOrderRevision,
  }));
  const actions = useDeskActions();
  const [menu, setMenu] = useState<(OpenMenu & { document: ProjectSource }) | null>(null);
  const tree = useMemo(
    () => documentTree(view.sources.map((s) => s.id), view.folders as StoredDocumentFolders | null),
    // The order revision changes with every stored arrangement.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [view.sources, view.folders, view.revision],
  );
  const byId = useMemo(() => new Map(view.sources.map((s) => [s.id, s])), [view.sources]);
  const list = useDocumentList("library-desk", tree, view.busy || view.exporting || readOnly, (edit) => void actions.arrangeDocuments(edit));
  const close = useCallback(() => setMenu(null), []);
  const openMenu = (document: ProjectSource, point: { x: number; y: number }, opener: HTMLElement) =>
    setMenu((was) => (was?.targetId === document.id && was.opener === opener ? null : { targetId: document.id, ...point, opener, document }));
  return (
    <section className="desk-documents" aria-label="Documents" data-testid="desk-documents">
      <ReadOnlyFence>
        <FailedFilesNotice sources={view.sources} busy={view.busy} exporting={view.exporting} onRetry={() => void actions.retryFailedSources()} />
        <DocumentListTools list={list} hint={view.sources.length > 0} />
      </ReadOnlyFence>
      {view.sources.length === 0 ? (
        <p className="desk-hint" data-testid="desk-documents-empty">
          {view.type === "exhibit-set" ? EMPTY_HEARING_SET_TEXT : EMPTY_PROJECT_TEXT}
        </p>
      ) : (
        <DocumentLane
          list={list}
          renderDocument={(id, row) => {
            const document = byId.get(id);
            return document ? <DocumentRow document={document} open={document.id === view.current} row={row} onMenu={openMenu} /> : null;
          }}
        />
      )}
      {menu && (
        <DeskMenu
          menu={menu}
          label={`More for ${menu.document.fileName}`}
          onClose={close}
          items={[
            { label: "Open", run: () => void actions.selectLiveDocument(menu.document) },
            { label: "Remove from project…", disabled: view.busy || readOnly, run: () => void actions.removeIncoming(menu.document) },
          ]}
        />
      )}
    </section>
  );
}
