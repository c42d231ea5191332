"use client";

import { useState, type RefObject } from "react";

import { Button } from "@/frame";

import { pageJumpTarget } from "./helpers";
import { useDesk, useDeskActions } from "./use-desk";

function PageCounter() {
  const view = useDesk((s, d) => ({ page: d.currentPageClamped, total: d.livePageCount, has: s.source !== null }));
  const actions = useDeskActions();
  const [typed, setTyped] = useState<string | null>(null);
  if (!view.has) return <span className="page-counter" data-testid="page-counter">— / —</span>;
  const leave = () => {
    const target = typed === null ? null : pageJumpTarget(typed, view.total, view.page);
    setTyped(null);
    if (target !== null) actions.setCurrentPage(target);
  };
  return (
    <span className="page-counter" data-testid="page-counter">
      <input
        aria-label="Page"
        inputMode="numeric"
        className="page-counter__field"
        data-testid="page-counter-field"
        value={typed ?? String(view.page)}
        onChange={(e) => setTyped(e.target.value)}
        onBlur={leave}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            leave();
          }
        }}
      />
      <span>{` / ${view.total}`}</span>
    </span>
  );
}

export function DeskToolbar({ viewer }: { viewer: RefObject<HTMLElement | null> }) {
  const view = useDesk((s, d) => ({ has: s.source !== null, page: d.currentPageClamped, total: d.livePageCount, zoom: s.zoom }));
  const actions = useDeskActions();
  const fullScreen = () => {
    if (document.fullscreenElement) void document.exitFullscreen?.().catch(() => undefined);
    else void viewer.current?.requestFullscreen?.().catch(() => undefined);
  };
  return (
    <div className="desk-toolbar" role="toolbar" aria-label="Page" data-testid="desk-toolbar">
      <Button size="sm" variant="outline" disabled={!view.has || view.page <= 1} onClick={() => actions.setCurrentPage(view.page - 1)}>
        Previous page
      </Button>
      <PageCounter />
      <Button size="sm" variant="outline" disabled={!view.has || view.page >= view.total} onClick={() => actions.setCurrentPage(view.page + 1)}>
        Next page
      </Button>
      <Button size="sm" variant="outline" disabled={view.zoom <= 80} onClick={() => actions.setZoom(view.zoom - 10)}>
        Zoom out
      </Button>
      <span className="desk-toolbar__zoom" data-testid="zoom-value">{`${view.zoom}%`}</span>
      <Button size="sm" variant="outline" disabled={view.zoom >= 120} onClick={() => actions.setZoom(view.zoom + 10)}>
        Zoom in
      </Button>
      <Button size="sm" variant="outline" onClick={fullScreen}>
        Full screen preview
      </Button>
    </div>
  );
}
