"use client";

// Stand-ins until the document list and file intake views are merged.

import { shellBridge } from "@/frame";
import { Button } from "@/frame";

import { pageCountText, titleFromFileName, liveSourceStatusLabel } from "./desk-helpers";
import { pickDesktopFiles } from "./file-picking";
import { LiveSourceFace } from "./source-face";
import { useDesk, useDeskActions } from "./use-desk";

export function InterimFileDrop() {
  const actions = useDeskActions();
  return (
    <Button
      onClick={async () => {
        const { files } = await pickDesktopFiles(shellBridge() as never);
        if (files.length) await actions.importFiles(files as never);
      }}
    >
      Choose files
    </Button>
  );
}

export function InterimDocumentList() {
  const { sources, current } = useDesk((s) => ({ sources: s.sources, current: s.currentSourceId }));
  const actions = useDeskActions();
  return (
    <ul className="interim-list">
      {sources.map((d) => (
        <li key={d.id}>
          <button type="button" aria-pressed={d.id === current} data-testid="live-document-row" onClick={() => void actions.selectLiveDocument(d)}>
            {d.printable && <LiveSourceFace source={d} pageNumber={1} compact />}
            <span>{titleFromFileName(d.fileName)}</span>
            <span>{liveSourceStatusLabel(d)}</span>
            <span>{pageCountText(d.pageCount)}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
