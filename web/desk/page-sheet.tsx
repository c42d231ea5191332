"use client";

import type { ReactNode } from "react";

import { LiveSourceFace } from "./source-face";
import { useDesk } from "./use-desk";

/** The sheet on the stage: as wide as the zoom, the word Page and its number, and the page frame. */
export function PageSheet({ marks }: { marks: ReactNode }) {
  const view = useDesk((s, d) => {
    const document = s.currentSourceId ? (s.sources.find((x) => x.id === s.currentSourceId) ?? s.caseSources.find((x) => x.id === s.currentSourceId) ?? null) : null;
    return { source: s.source, document, page: d.currentPageClamped, zoom: s.zoom, revision: s.sourceRevision };
  });
  const face = view.source ?? (view.document?.printable ? view.document : null);
  return (
    <div className="page-sheet" style={{ width: `${view.zoom}%` }} data-testid="page-sheet">
      <p className="page-sheet__label">{`Page ${view.page}`}</p>
      <div
        className="page-frame"
        data-testid="page-frame"
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => e.stopPropagation()}
      >
        {face ? (
          <>
            {marks}
            <LiveSourceFace key={view.revision} source={face} pageNumber={view.page} eager />
          </>
        ) : (
          <p className="page-frame__empty">Import a file to inspect the real page.</p>
        )}
      </div>
    </div>
  );
}
