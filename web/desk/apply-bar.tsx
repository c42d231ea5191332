"use client";

import { deskExhibitStatus, exhibitHeading, isProductionUnchangedFromRevision, packetAppliesBates } from "@/builders";
import { Button } from "@/frame";

import { deskBatesExportState, deskBatesStatus } from "./desk-helpers";
import { DownloadExhibitButton, DownloadStampedFileButton } from "./downloads";
import { exhibitExportChoices } from "./exhibit-tools";
import { exhibitLabelForPage } from "./helpers";
import { latestRevisionOf } from "./packet-panel-model";
import { useDesk, useDeskActions } from "./use-desk";

export interface ApplyLabelInput {
  tool: "record" | "bates" | "exhibit";
  recordDone: boolean;
  batesDone: boolean;
  exhibitApplied: boolean;
  exhibitOnPage: boolean;
}

/** The Apply button's words and whether it shows as pressed. */
export function applyButtonState(input: ApplyLabelInput): { label: string; pressed: boolean } {
  if (input.tool === "record") return { label: input.recordDone ? "Oskavel applied" : "Apply Oskavel", pressed: input.recordDone };
  if (input.tool === "bates") return { label: input.batesDone ? "Bates applied" : "Apply Bates", pressed: input.batesDone };
  return { label: input.exhibitApplied ? "Exhibit label applied" : "Apply exhibit label", pressed: input.exhibitApplied || input.exhibitOnPage };
}

function RangeFields() {
  const view = useDesk((s, d) => {
    const tool = s.selectedTool;
    const [start, end] = tool === "record" ? [s.recordPageStart, s.recordPageEnd] : tool === "exhibit" ? [s.exhibitPageStart, s.exhibitPageEnd] : [s.pageStart, s.pageEnd];
    const hasSource = tool === "exhibit" ? d.hasExhibitSource : s.source !== null;
    return { tool, start, end, total: d.livePageCount, disabled: d.busy || !hasSource, everyPage: s.exhibitDraft.labelEveryPage === true };
  });
  const actions = useDeskActions();
  const set = (start: string, end: string) => {
    if (view.tool === "record") actions.setRecordPageRange(start, end);
    else if (view.tool === "exhibit") actions.setExhibitPageRange(start, end);
    else actions.setPageRange(start, end);
  };
  const legend = view.tool === "record" ? "Pages to stamp" : view.tool === "exhibit" ? "Pages in this exhibit" : "Page range";
  const hint =
    view.tool === "record"
      ? "The stamp goes on the page you are looking at, or on the pages you type here. Stamps on other pages stay."
      : view.tool === "exhibit"
        ? view.everyPage
          ? "The label goes on every page."
          : `The label goes on page ${view.start.trim() || "1"}.`
        : null;
  return (
    <fieldset className="apply-range" data-testid="apply-range">
      <legend>{legend}</legend>
      {hint && <p className="desk-hint">{hint}</p>}
      <label>
        First page
        <input type="number" min={1} max={view.total} value={view.start} disabled={view.disabled} data-testid="range-first" onChange={(e) => set(e.target.value, view.end)} />
      </label>
      <label>
        Last page
        <input type="number" min={1} max={view.total} value={view.end} disabled={view.disabled} data-testid="range-last" onChange={(e) => set(view.start, e.target.value)} />
      </label>
    </fieldset>
  );
}

export function ApplyBar({ pageBatesLabel, desktop }: { pageBatesLabel: string | null; desktop: boolean }) {
  const view = useDesk((s, d) => {
    const tool = s.selectedTool;
    const exhibitOnPage = exhibitLabelForPage(s.exhibits, s.currentSourceId, d.currentPageClamped) !== null;
    const revision = latestRevisionOf(s.productionRevisions);
    return {
      tool,
      s,
      d,
      exhibitOnPage,
      revision,
      hasSource: s.source !== null,
      busy: d.busy,
      ready: s.visitReady,
      exporting: s.isExportingPacket,
      exportingSet: s.isExportingHearingSet,
      choices: exhibitExportChoices(s, desktop),
      finalizable:
        (packetAppliesBates(s.packet) && s.packet.items.length > 0) ||
        (s.project.type === "discovery-production" && s.sources.some((x) => x.printable && x.pageCount > 0)),
    };
  });
  const actions = useDeskActions();
  const { s, d, tool } = view;
  const button = applyButtonState({
    tool,
    recordDone: d.recordApplied || d.recordCurrent,
    batesDone: d.batesApplied || pageBatesLabel !== null,
    exhibitApplied: d.exhibitApplied,
    exhibitOnPage: view.exhibitOnPage,
  });
  const disabled =
    view.busy ||
    !view.ready ||
    (tool === "exhibit" && (d.exhibitFieldReason !== null || d.rangeError !== null || !d.hasExhibitSource)) ||
    (tool === "record" && d.recordReadyReason !== null) ||
    (tool === "bates" && (d.rangeError !== null || !view.hasSource));

  let status: string | null = d.deskApplyRefusal ?? d.deskWorkResult;
  let error = d.deskApplyRefusal !== null;
  if (!status) {
    if (tool === "exhibit") {
      const draftPages = d.exhibitRange;
      status = deskExhibitStatus({
        hasFile: d.hasExhibitSource,
        rangeError: d.rangeError,
        designationReason: d.exhibitFieldReason,
        applied: d.exhibitApplied,
        heading: s.exhibitDraft.designation.trim() ? exhibitHeading(s.exhibitDraft) : null,
        pageInExhibit: d.currentPageClamped >= draftPages.start && d.currentPageClamped <= draftPages.end,
      });
      error = d.exhibitFieldReason !== null || d.rangeError !== null || !d.hasExhibitSource;
    } else if (tool === "bates") {
      status = deskBatesStatus({
        hasFile: view.hasSource,
        rangeError: d.rangeError,
        label: pageBatesLabel,
        applied: d.batesApplied || pageBatesLabel !== null,
        exportState: deskBatesExportState(s.packetExports as never, s.packet),
      });
      if (view.revision) {
        let unchanged = false;
        try {
          unchanged = isProductionUnchangedFromRevision({ packet: s.packet, pages: [], sources: s.sources as never, stamps: s.stamps as never, latestRevision: view.revision });
        } catch {
          unchanged = false;
        }
        if (!unchanged) status += ` This production changed since Revision ${view.revision.revision}, so it receives new Bates numbers.`;
      }
      error = (d.rangeError !== null && !pageBatesLabel) || !view.hasSource;
    } else {
      status = d.recordReadyReason;
      error = d.recordReadyReason !== null;
    }
  }
  return (
    <div className="apply-bar" data-testid="apply-bar" aria-label="Apply to the pages" role="group">
      <RangeFields />
      <div className="apply-bar__buttons">
        <Button aria-pressed={button.pressed} disabled={disabled} data-testid="apply-button" onClick={() => void actions.applyDeskTool()}>
          {button.label}
        </Button>
        {tool === "exhibit" ? <DownloadExhibitButton /> : <DownloadStampedFileButton />}
        {tool === "bates" && view.finalizable && (
          <Button variant="outline" disabled={view.busy || view.exporting || !view.ready} data-testid="finalize-production" onClick={() => void actions.finalizePacket()}>
            {view.exporting ? "Finalizing…" : "Finalize production"}
          </Button>
        )}
        {tool === "exhibit" && view.choices.hearingSet && (
          <Button variant="outline" disabled={view.busy || view.exportingSet || !view.ready} onClick={() => void actions.exportHearingSet()}>
            {view.exportingSet ? "Exporting…" : "Export hearing set"}
          </Button>
        )}
        {tool === "exhibit" && view.choices.allExhibits && (
          <Button variant="outline" disabled={view.busy || view.exportingSet || !view.ready} onClick={() => void actions.exportAllExhibits()}>
            {view.exportingSet ? "Exporting…" : "Export all exhibits"}
          </Button>
        )}
      </div>
      <p role="status" aria-live="polite" className={error ? "apply-bar__status desk-problem" : "apply-bar__status"} data-testid="apply-status">
        {status}
      </p>
    </div>
  );
}
