"use client";

import {
  exhibitHeading,
  newerRevisionForExhibit,
  orderExhibitAssignments,
  packetAppliesBates,
  type ExhibitAssignment,
  type ExhibitDraft,
  type ExhibitPlacement,
} from "@/builders";
import { EXHIBIT_LABEL_SIZES, EXHIBIT_LABEL_SIZE_LABEL, RECORD_MARK_COLORS, RECORD_MARK_COLOR_LABEL } from "@/engine";
import { Button } from "@/frame";

import { ChoiceGroup } from "./choice-group";
import type { DeskState } from "./state";
import { useDesk, useDeskActions } from "./use-desk";

const colors = RECORD_MARK_COLORS.map((value) => ({ value, label: RECORD_MARK_COLOR_LABEL[value] }));
const sizes = EXHIBIT_LABEL_SIZES.map((value) => ({ value, label: EXHIBIT_LABEL_SIZE_LABEL[value] }));
const corners: { value: ExhibitPlacement; label: string }[] = [
  { value: "top-left", label: "Top left" },
  { value: "top-right", label: "Top right" },
  { value: "bottom-left", label: "Bottom left" },
  { value: "bottom-right", label: "Bottom right" },
];

export const EXHIBIT_BATES_NOTE =
  "No Bates numbers on exhibits yet. Bates numbers go on exhibits once the production is finalized. In Bates, click Finalize production first.";

/** Whether the exhibit tool can export: a hearing set, or two exhibits of a general project, on the desktop. */
export function exhibitExportChoices(state: Pick<DeskState, "project" | "exhibits">, desktop: boolean) {
  return {
    hearingSet: desktop && state.project.type === "exhibit-set" && state.exhibits.length > 0,
    allExhibits: desktop && state.project.type === "general" && state.exhibits.length >= 2,
  };
}

/** "EXHIBIT A · Plaintiff — Letter", the row's first line. */
export function savedExhibitTitle(e: ExhibitAssignment): string {
  let text = exhibitHeading(e);
  if (e.party.trim()) text += ` · ${e.party.trim()}`;
  if (e.description?.trim()) text += ` — ${e.description.trim()}`;
  return text;
}

export function savedExhibitDetail(e: ExhibitAssignment, fileName: string | null): string {
  const parts = [fileName ?? e.productionProjectName ?? "Missing file", `pages ${e.pageStart}–${e.pageEnd}`];
  if (e.productionRevision !== undefined) parts.push(`Rev ${e.productionRevision}`);
  const labels = [e.batesStartLabel, e.batesEndLabel].filter(Boolean);
  if (labels.length) parts.push(labels[0] === labels[1] ? labels[0]! : labels.join("–"));
  return parts.join(" · ");
}

function DraftFields({ draft, disabled }: { draft: ExhibitDraft; disabled: boolean }) {
  const actions = useDeskActions();
  const field = (key: keyof ExhibitDraft, label: string, max: number, testId: string) => (
    <label className="review-field">
      <span>{label}</span>
      <input
        value={String(draft[key] ?? "")}
        maxLength={max}
        disabled={disabled}
        data-testid={testId}
        onChange={(e) => actions.updateExhibitDraft({ [key]: e.target.value })}
      />
    </label>
  );
  return (
    <div className="exhibit-draft">
      {field("designation", "Exhibit designation or number", 24, "exhibit-designation")}
      {field("description", "Description (for exhibit list, optional)", 120, "exhibit-description")}
      {field("party", "Party or designation (optional)", 40, "exhibit-party")}
      {field("caseName", "Case name (optional)", 80, "exhibit-case-name")}
      {field("caseNumber", "Case number (optional)", 40, "exhibit-case-number")}
    </div>
  );
}

function SourceChoice({ disabled }: { disabled: boolean }) {
  const view = useDesk((s) => ({
    mode: s.exhibitSourceMode,
    sources: s.project.type === "exhibit-set" ? [...s.sources, ...s.caseSources.filter((c) => !s.sources.some((p) => p.id === c.id))] : s.sources,
    current: s.currentSourceId,
    productions: s.caseProductions.filter((p) => p.revisions.length > 0),
    productionId: s.exhibitProductionProjectId,
    revisionId: s.exhibitProductionRevisionId,
    rangeMode: s.exhibitRangeMode,
    batesStart: s.exhibitBatesStart,
    batesEnd: s.exhibitBatesEnd,
  }));
  const actions = useDeskActions();
  // Choosing a production or a revision takes that revision and its first and last labels.
  const chooseRevision = (projectId: string, revisionId: string) => {
    const chosen = view.productions.find((p) => p.projectId === projectId)?.revisions.find((r) => r.id === revisionId);
    actions.setExhibitProductionProjectId(projectId);
    actions.setExhibitProductionRevisionId(revisionId);
    actions.setExhibitBatesStart(chosen?.firstBatesLabel ?? "");
    actions.setExhibitBatesEnd(chosen?.lastBatesLabel ?? "");
  };
  const printable = view.sources.filter((s) => s.printable);
  const production = view.productions.find((p) => p.projectId === view.productionId) ?? view.productions[0];
  const revisions = production?.revisions ?? [];
  const revision = revisions.find((r) => r.id === view.revisionId) ?? revisions[revisions.length - 1];
  const open = (id: string) => {
    const document = printable.find((s) => s.id === id);
    if (document) void actions.selectLiveDocument(document);
  };
  const documentSelect = (
    <label className="review-field">
      <span>Source document</span>
      <select value={view.current ?? ""} disabled={disabled} onChange={(e) => open(e.target.value)}>
        <option value="" disabled>
          {printable.length === 0 ? "Import a file first" : "Choose a retained file"}
        </option>
        {printable.map((s) => (
          <option key={s.id} value={s.id}>
            {s.fileName}
          </option>
        ))}
      </select>
    </label>
  );
  return (
    <div className="exhibit-source">
      {view.productions.length > 0 && (
        <ChoiceGroup
          label="Pages from"
          options={[
            { value: "production", label: "Production revision (keeps Bates labels)" },
            { value: "document", label: "Case document directly" },
          ]}
          value={view.mode}
          disabled={disabled}
          onChange={actions.setExhibitSourceMode}
        />
      )}
      {view.mode === "production" && production ? (
        <>
          <label className="review-field">
            <span>Production</span>
            <select
              value={production.projectId}
              disabled={disabled}
              onChange={(e) => {
                const chosen = view.productions.find((p) => p.projectId === e.target.value);
                const last = chosen?.revisions[chosen.revisions.length - 1];
                if (chosen && last) chooseRevision(chosen.projectId, last.id);
              }}
            >
              {view.productions.map((p) => (
                <option key={p.projectId} value={p.projectId}>
                  {p.projectName ?? p.projectId}
                </option>
              ))}
            </select>
          </label>
          <label className="review-field">
            <span>Production revision</span>
            <select value={revision?.id ?? ""} disabled={disabled} onChange={(e) => chooseRevision(production.projectId, e.target.value)}>
              {revisions.map((r) => (
                <option key={r.id} value={r.id}>
                  {`Revision ${r.revision ?? "?"}${r.firstBatesLabel ? ` (${r.firstBatesLabel}–${r.lastBatesLabel ?? r.firstBatesLabel})` : ""}`}
                </option>
              ))}
            </select>
          </label>
          {documentSelect}
          <ChoiceGroup
            label="Pick range by"
            options={[
              { value: "page", label: "Source page" },
              { value: "bates", label: "Bates label" },
            ]}
            value={view.rangeMode}
            disabled={disabled}
            onChange={actions.setExhibitRangeMode}
          />
          {view.rangeMode === "bates" && (
            <>
              <label className="review-field">
                <span>First Bates label</span>
                <input maxLength={64} value={view.batesStart} disabled={disabled} onChange={(e) => actions.setExhibitBatesStart(e.target.value)} />
              </label>
              <label className="review-field">
                <span>Last Bates label</span>
                <input maxLength={64} value={view.batesEnd} disabled={disabled} onChange={(e) => actions.setExhibitBatesEnd(e.target.value)} />
              </label>
            </>
          )}
        </>
      ) : (
        documentSelect
      )}
    </div>
  );
}

function PreviewCard({ draft, reason }: { draft: ExhibitDraft; reason: string | null }) {
  if (!draft.designation.trim() || reason) {
    return <p className="desk-hint">Enter a designation to preview the cream exhibit ticket.</p>;
  }
  return (
    <div className="exhibit-ticket" data-color={draft.color} data-testid="exhibit-preview-card">
      {draft.party.trim() && <p className="exhibit-ticket__kicker">{draft.party.trim()}</p>}
      <p className="exhibit-ticket__heading">{`EXHIBIT ${draft.designation.trim()}`}</p>
      {draft.caseName.trim() && <p>{draft.caseName.trim()}</p>}
      {draft.caseNumber.trim() && <p>{draft.caseNumber.trim()}</p>}
    </div>
  );
}

function SavedExhibits({ disabled }: { disabled: boolean }) {
  const view = useDesk((s) => ({
    exhibits: s.exhibits,
    current: s.currentExhibitId,
    sources: s.caseSources.length ? s.caseSources : s.sources,
    productions: s.caseProductions,
  }));
  const actions = useDeskActions();
  const ordered = orderExhibitAssignments(view.exhibits);
  if (ordered.length === 0) return <p className="desk-hint">No exhibit labels saved in this project yet.</p>;
  return (
    <ul className="saved-exhibits" aria-label="Saved exhibit labels">
      {ordered.map((e, i) => {
        const heading = exhibitHeading(e);
        const fileName = view.sources.find((s) => s.id === e.sourceId)?.fileName ?? null;
        const newer = newerRevisionForExhibit(e, view.productions as never);
        return (
          <li key={e.id} className="saved-exhibit">
            <button type="button" className="saved-exhibit__open" aria-pressed={e.id === view.current} disabled={disabled} onClick={() => void actions.reopenExhibit(e)}>
              <span className="font-bold">{savedExhibitTitle(e)}</span>
              <span className="desk-hint">{savedExhibitDetail(e, fileName)}</span>
            </button>
            {newer && (
              <p className="desk-hint">
                {(newer as { note?: string }).note}
                <Button size="xs" variant="outline" disabled={disabled} onClick={() => void actions.handleSwitchExhibitRevision(e)}>
                  {`Switch to Revision ${(newer as { revision?: { revision?: number } }).revision?.revision ?? ""}`}
                </Button>
              </p>
            )}
            <span className="saved-exhibit__actions">
              {ordered.length > 1 && (
                <>
                  <Button size="xs" variant="outline" disabled={disabled || i === 0} aria-label={`Move exhibit ${e.designation} up`} onClick={() => void actions.handleMoveExhibit(e.id, -1)}>
                    Move up
                  </Button>
                  <Button size="xs" variant="outline" disabled={disabled || i === ordered.length - 1} aria-label={`Move exhibit ${e.designation} down`} onClick={() => void actions.handleMoveExhibit(e.id, 1)}>
                    Move down
                  </Button>
                </>
              )}
              <Button size="xs" variant="outline" disabled={disabled} aria-label={`Delete exhibit ${heading.replace(/^EXHIBIT /, "")}`} onClick={() => void actions.deleteExhibit(e)}>
                Delete
              </Button>
            </span>
          </li>
        );
      })}
    </ul>
  );
}

function ExhibitVersions() {
  const { versions, general } = useDesk((s) => ({ versions: s.hearingSetVersions, general: s.project.type === "general" }));
  if (versions.length === 0) return null;
  const list = [...(versions as { version?: number; exhibitCount?: number; supersedesVersion?: number; folderPath?: string }[])].reverse();
  return (
    <div className="exhibit-versions">
      <h4 className="font-heading text-navy">{general ? "Exhibit exports" : "Hearing set versions"}</h4>
      <ul>
        {list.map((v, i) => (
          <li key={i}>
            {`Version ${v.version ?? "?"} · ${v.exhibitCount ?? 0} ${v.exhibitCount === 1 ? "exhibit" : "exhibits"}${v.supersedesVersion ? ` (supersedes Version ${v.supersedesVersion})` : ""}${v.folderPath ? ` · ${v.folderPath}` : ""}`}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function LiveExhibitTools({ desktop }: { desktop: boolean }) {
  const view = useDesk((s, d) => ({
    busy: d.busy,
    ready: s.visitReady,
    draft: s.exhibitDraft,
    reason: d.exhibitFieldReason,
    building: s.isBuildingExhibit,
    exporting: s.isExportingHearingSet || s.isExportingPacket,
    canDownload: s.currentExhibitId !== null || d.exhibitFieldReason === null,
    choices: exhibitExportChoices(s, desktop),
    page: d.currentPageClamped,
    batesNote:
      s.exhibitSourceMode !== "production" &&
      packetAppliesBates(s.packet) &&
      (s.project.type === "discovery-production" || s.packet.items.some((item) => item.kind === "source-pages" && item.sourceId === s.currentSourceId)) &&
      !s.productionRevisions.some((r) => r.revision !== undefined),
  }));
  const actions = useDeskActions();
  const { draft, busy } = view;
  const exportOff = busy || view.exporting || !view.ready;
  return (
    <section className="tool-panel" aria-label="Exhibit" data-testid="live-exhibit-tools">
      <p className="desk-hint">Label a copy of the retained original. This does not mark the file as admitted or certified.</p>
      <SourceChoice disabled={busy} />
      <DraftFields draft={draft} disabled={busy} />
      <ChoiceGroup label="Mark color" hint="Choose a color that stays readable on this page." options={colors} value={draft.color} disabled={busy || !view.ready} onChange={actions.setExhibitMarkColor} testIdPrefix="exhibit-color" />
      <ChoiceGroup label="Sticker position" options={corners} value={draft.placement} disabled={busy} onChange={(corner) => actions.setExhibitStickerPlacement(corner, view.page)} />
      <ChoiceGroup label="Size" hint="How large the label prints on the page." options={sizes} value={draft.labelSize} disabled={busy} onChange={actions.setExhibitLabelSize} />
      <label className="review-check">
        <input type="checkbox" checked={draft.labelEveryPage === true} disabled={busy} onChange={(e) => actions.updateExhibitDraft({ labelEveryPage: e.target.checked })} />
        Label every page of the exhibit, not just the first
      </label>
      <PreviewCard draft={draft} reason={view.reason} />
      <div className="tool-panel__buttons">
        <Button size="sm" variant="outline" disabled={busy || !view.ready} onClick={actions.startNewExhibit}>
          New exhibit
        </Button>
        <Button size="sm" variant="outline" disabled={busy || view.building || !view.canDownload} onClick={() => void actions.downloadExhibit()}>
          {view.building ? "Preparing exhibit copy…" : "Download exhibit PDF"}
        </Button>
        {view.choices.hearingSet && (
          <Button size="sm" disabled={exportOff} onClick={() => void actions.exportHearingSet()}>
            {view.exporting ? "Exporting hearing set…" : "Export hearing set"}
          </Button>
        )}
        {view.choices.allExhibits && (
          <Button size="sm" disabled={exportOff} onClick={() => void actions.exportAllExhibits()}>
            {view.exporting ? "Exporting all exhibits…" : "Export all exhibits"}
          </Button>
        )}
      </div>
      {view.batesNote && <p className="desk-hint">{EXHIBIT_BATES_NOTE}</p>}
      <h4 className="font-heading text-navy">Saved exhibit labels</h4>
      <SavedExhibits disabled={busy} />
      <ExhibitVersions />
    </section>
  );
}
