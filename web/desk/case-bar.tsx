"use client";

import { LIVE_TOOL_TABS } from "./helpers";
import { useDesk, useDeskActions } from "./use-desk";

/** The share of documents that are ready, in whole per cent (0 with none, at most 100). */
export function readyShare(ready: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((ready / total) * 100));
}

export function CaseBar() {
  const view = useDesk((s) => ({
    name: s.project.name,
    records: s.stamps.length,
    ready: s.sources.filter((d) => d.status === "ready").length,
    total: s.sources.length,
    tool: s.selectedTool,
  }));
  const actions = useDeskActions();
  const share = readyShare(view.ready, view.total);
  return (
    <header className="case-bar" data-testid="case-bar">
      <div className="case-bar__title">
        <h1 className="font-heading text-2xl text-navy" data-testid="desk-project-name">
          {view.name}
        </h1>
        <span className="desk-hint">{`${view.records} ${view.records === 1 ? "record" : "records"}`}</span>
      </div>
      <div className="case-bar__progress">
        <div className="case-bar__meter" role="progressbar" aria-label="Files ready" aria-valuemin={0} aria-valuemax={100} aria-valuenow={share}>
          <span style={{ width: `${share}%` }} />
        </div>
        <span className="desk-hint">{`${view.ready} of ${view.total} files ready`}</span>
      </div>
      <div className="case-bar__tabs" role="group" aria-label="Tools">
        {LIVE_TOOL_TABS.map((tab) => (
          <button
            key={tab.id}
            type="button"
            className="case-bar__tab"
            data-tool={tab.id}
            aria-pressed={view.tool === tab.id}
            data-testid={`tool-tab-${tab.id}`}
            onClick={() => actions.setSelectedTool(tab.id)}
          >
            <img src="/ui-desk/record-tools-still-life.webp" alt="" width={1200} height={500} loading="eager" aria-hidden="true" />
            <span>{tab.label}</span>
          </button>
        ))}
      </div>
    </header>
  );
}
