"use client";

import { useState } from "react";

import {
  BATES_GENERATED_CHOICE_MESSAGE,
  BATES_RESTORE_REVIEW_MESSAGE,
  REC_BATES_SEPARATE_NOTE,
  applyPacketExportMode,
  type BatesSettings,
  type CaseBatesRange,
  type Packet,
} from "@/builders";
import { Button } from "@/frame";

import type { DeskExport } from "./deps";
import {
  judgeStartText,
  labelSequenceLines,
  maxPartBytesFromText,
  seriesContextOf,
  wholeIn,
  withBatesChange,
  withStartOver,
  type ReviewModel,
} from "./packet-panel-model";

export interface ExportReviewProps {
  model: ReviewModel;
  projectId: string;
  packet: Packet;
  caseBatesRanges: readonly unknown[];
  exports: readonly DeskExport[];
  disabled: boolean;
  exporting: boolean;
  reprintChoice: string;
  onReprintChoice: (choice: "reprint" | "new-numbers") => void;
  continuation: string;
  onContinuation: (choice: "continue" | "reviewed-start" | "new-series") => void;
  finalizeRefusal: string | null;
  onChangePacket: (packet: Packet) => void;
  onDownload: () => void;
  onFinalize: () => void;
  onRedownload: (record: DeskExport, what: "pdf" | "manifest" | "index", part?: number) => void;
  onRetry: (record: DeskExport) => void;
  onVoid: (record: DeskExport) => void;
  onReviewRestore: (settings: BatesSettings, choice: "reviewed-start" | "new-series") => void;
}

function Radio({ name, label, checked, disabled, onChange }: { name: string; label: string; checked: boolean; disabled: boolean; onChange: () => void }) {
  return (
    <label className="review-radio">
      <input type="radio" name={name} checked={checked} disabled={disabled} onChange={onChange} />
      {label}
    </label>
  );
}

/** A text or number field whose entry is judged only when it is left or Enter is pressed. */
function CommitField({
  label,
  value,
  disabled,
  onCommit,
  testId,
  maxLength,
  inputMode,
}: {
  label: string;
  value: string;
  disabled: boolean;
  onCommit: (text: string) => void;
  testId?: string;
  maxLength?: number;
  inputMode?: "numeric" | "decimal";
}) {
  const [typed, setTyped] = useState<string | null>(null);
  const leave = () => {
    if (typed !== null && typed !== value) onCommit(typed);
    setTyped(null);
  };
  return (
    <label className="review-field">
      <span>{label}</span>
      <input
        value={typed ?? value}
        disabled={disabled}
        maxLength={maxLength}
        inputMode={inputMode}
        data-testid={testId}
        onChange={(event) => setTyped(event.target.value)}
        onBlur={leave}
        onKeyDown={(event) => {
          if (event.key === "Enter") event.currentTarget.blur();
        }}
      />
    </label>
  );
}

const PLACEMENTS = [
  ["bottom-left", "Bottom left"],
  ["bottom-center", "Bottom center"],
  ["bottom-right", "Bottom right"],
] as const;
const FITS = [
  ["add-margin", "Add a bottom margin (does not cover content)"],
  ["shrink", "Shrink the page to make a margin"],
  ["overlay", "Overlay on the page (may cover content)"],
] as const;
const COLORS = [
  ["teal", "Teal"],
  ["light", "Light"],
  ["red", "Red"],
] as const;

export function ExportReviewSettings(props: ExportReviewProps) {
  const { model, packet, disabled: off } = props;
  const disabled = off || props.exporting;
  const series = seriesContextOf(props.caseBatesRanges as CaseBatesRange[], props.projectId);
  const change = (patch: Partial<BatesSettings>) => props.onChangePacket(withBatesChange(packet, patch, series));
  const s = model.settings;
  const bates = model.workMode === "bates";
  const startShown = model.caseContinuation && !packet.batesStartOver ? model.caseContinuation.nextNumber : s.start;
  return (
    <section className="export-review" aria-label="Bates numbers" data-testid="export-review-settings">
      <h4 className="font-heading text-navy">Bates numbers</h4>
      <p className="desk-hint">
        {bates
          ? "Dropped files are numbered in this packet. Reorder the list, preview the labels, then finalize. A finalized export is frozen."
          : "Bates settings stay on this packet. They are not hidden behind a later review step. Choose a record packet, a Bates packet, or both. A finalized export is frozen."}
      </p>
      <p className="desk-hint">{REC_BATES_SEPARATE_NOTE}</p>
      <fieldset className="review-group" disabled={disabled}>
        <legend>Bates stamp</legend>
        <CommitField label="Prefix" value={s.prefix} maxLength={32} disabled={disabled} testId="bates-prefix" onCommit={(prefix) => change({ prefix })} />
        <CommitField label="Suffix" value={s.suffix} maxLength={32} disabled={disabled} testId="bates-suffix" onCommit={(suffix) => change({ suffix })} />
        <CommitField
          label="Start value"
          value={String(startShown)}
          inputMode="numeric"
          disabled={disabled}
          testId="bates-start"
          onCommit={(text) => {
            const start = judgeStartText(text);
            if (start !== null) change({ start });
          }}
        />
        {model.caseContinuation && (
          <div role="radiogroup" aria-label="Numbering in this case">
            <Radio
              name="bates-continue"
              label={`Continue from ${model.caseContinuation.nextNumber}${model.caseContinuation.lastProjectName ? ` (after ${model.caseContinuation.lastProjectName})` : ""}`}
              checked={!packet.batesStartOver}
              disabled={disabled}
              onChange={() => props.onChangePacket(withStartOver(packet, false, model.caseContinuation!.nextNumber))}
            />
            <Radio
              name="bates-continue"
              label="Start over at the number entered above"
              checked={packet.batesStartOver === true}
              disabled={disabled}
              onChange={() => props.onChangePacket(withStartOver(packet, true, model.caseContinuation!.nextNumber))}
            />
          </div>
        )}
        <CommitField label="Digit padding" value={String(s.padDigits)} inputMode="numeric" disabled={disabled} onCommit={(t) => change({ padDigits: wholeIn(t, 1, 12, 4) })} />
        <div role="group" aria-label="Mark color" className="choice-group">
          <span className="choice-group__label">Mark color</span>
          <span className="choice-group__hint">Choose a color that stays readable on this page.</span>
          <span className="choice-group__options">
            {COLORS.map(([value, label]) => (
              <button key={value} type="button" className="choice-group__option" aria-pressed={s.color === value} onClick={() => change({ color: value })}>
                {label}
              </button>
            ))}
          </span>
        </div>
        <label className="review-field">
          <span>Placement</span>
          <select value={s.placement} onChange={(e) => change({ placement: e.target.value as BatesSettings["placement"] })}>
            {PLACEMENTS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label className="review-field">
          <span>Page fit</span>
          <select value={s.contentFit} onChange={(e) => change({ contentFit: e.target.value as BatesSettings["contentFit"] })}>
            {FITS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <CommitField label="Font size" value={String(s.fontSize)} inputMode="numeric" disabled={disabled} onCommit={(t) => change({ fontSize: wholeIn(t, 6, 24, 10) })} />
        <CommitField label="Margin (pt)" value={String(s.marginPt)} inputMode="numeric" disabled={disabled} onCommit={(t) => change({ marginPt: wholeIn(t, 4, 72, 12) })} />
      </fieldset>
      {!model.applies && (
        <p className="desk-hint">These Bates settings stay visible. Choose Bates packet or Record and Bates below to apply them to this export.</p>
      )}
      <PacketTypeChoice {...props} disabled={disabled} />
      {model.applies && <ProductionChoices {...props} disabled={disabled} />}
      {model.needsNumberingChoice && (
        <div role="radiogroup" aria-label="Number generated pages" className="review-group">
          <p>{BATES_GENERATED_CHOICE_MESSAGE}</p>
          <Radio name="generated" label="Skip generated pages (index or covers)" checked={packet.numberGeneratedPages === "skip"} disabled={disabled} onChange={() => props.onChangePacket({ ...packet, numberGeneratedPages: "skip" })} />
          <Radio name="generated" label="Number generated pages in this sequence" checked={packet.numberGeneratedPages === "number"} disabled={disabled} onChange={() => props.onChangePacket({ ...packet, numberGeneratedPages: "number" })} />
        </div>
      )}
      {model.applies && props.exports.some((e) => e.status === "finalized" || e.status === "reserved") && (
        <div role="radiogroup" aria-label="How should numbering continue?" className="review-group">
          <p>How should numbering continue?</p>
          <Radio name="continuation" label={`Continue from ${model.nextNumber}`} checked={props.continuation === "continue"} disabled={disabled} onChange={() => props.onContinuation("continue")} />
          <Radio name="continuation" label="Use the start value I entered" checked={props.continuation === "reviewed-start"} disabled={disabled} onChange={() => props.onContinuation("reviewed-start")} />
          <Radio name="continuation" label="Start a separate series (change the prefix or suffix)" checked={props.continuation === "new-series"} disabled={disabled} onChange={() => props.onContinuation("new-series")} />
        </div>
      )}
      {model.restoreReview && <RestoreReview {...props} disabled={disabled} />}
      {model.duplicate && <p className="desk-warning">{model.duplicate}</p>}
      {model.overflow && <p className="desk-warning">That sequence overflows the chosen digit padding.</p>}
      {model.applies && model.pages.length > 0 && (
        <ol className="label-sequence" aria-label="Bates label sequence" data-testid="bates-label-sequence">
          {labelSequenceLines(model.pages).map((line, i) => (
            <li key={i} data-gap={line.kind === "gap" || undefined}>
              {line.text}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

function PacketTypeChoice({ model, packet, disabled, onChangePacket }: ExportReviewProps) {
  const mode = model.exportMode;
  return (
    <div role="radiogroup" aria-label="Packet type and Bates numbers" className="review-group">
      <p>Packet type and Bates numbers</p>
      <Radio name="export-mode" label="Record packet — no Bates numbers" checked={mode === "record"} disabled={disabled} onChange={() => onChangePacket(applyPacketExportMode(packet, "record"))} />
      <Radio name="export-mode" label="Bates packet — Bates numbers, no REC covers by default" checked={mode === "bates"} disabled={disabled} onChange={() => onChangePacket(applyPacketExportMode(packet, "bates"))} />
      <Radio name="export-mode" label="Record and Bates — REC covers plus Bates numbers" checked={mode === "both"} disabled={disabled} onChange={() => onChangePacket(applyPacketExportMode(packet, "both"))} />
      {mode === "bates" && (
        <label className="review-check">
          <input type="checkbox" checked={packet.includeStampCovers === true} disabled={disabled} onChange={(e) => onChangePacket({ ...packet, includeStampCovers: e.target.checked })} />
          Include stamp covers (off by default for Bates-only)
        </label>
      )}
    </div>
  );
}

function ProductionChoices({ model, packet, disabled, onChangePacket }: ExportReviewProps) {
  return (
    <div className="review-group">
      <div role="radiogroup" aria-label="Production order">
        <p>Production order</p>
        <Radio name="order" label="One long run — documents in list order" checked={model.productionOrder === "one-run"} disabled={disabled} onChange={() => onChangePacket({ ...packet, productionOrder: "one-run" })} />
        <Radio name="order" label="By folder — folders in order, documents not in a folder last" checked={model.productionOrder === "by-folder"} disabled={disabled} onChange={() => onChangePacket({ ...packet, productionOrder: "by-folder" })} />
      </div>
      <div role="radiogroup" aria-label="Production output">
        <p>Production output</p>
        <Radio name="split" label="One PDF" checked={model.splitMode === "one-pdf"} disabled={disabled} onChange={() => onChangePacket({ ...packet, splitMode: "one-pdf" })} />
        <Radio name="split" label="One PDF per folder" checked={model.splitMode === "per-folder"} disabled={disabled} onChange={() => onChangePacket({ ...packet, splitMode: "per-folder", productionOrder: "by-folder" })} />
        <Radio name="split" label="Split by size" checked={model.splitMode === "by-size"} disabled={disabled} onChange={() => onChangePacket({ ...packet, splitMode: "by-size" })} />
      </div>
      <CommitField
        label="Maximum file size (MB)"
        value={model.maxPartMb}
        inputMode="decimal"
        disabled={disabled}
        onCommit={(text) => {
          const bytes = maxPartBytesFromText(text);
          if (bytes !== null && Number(text) <= 500) onChangePacket({ ...packet, maxPartBytes: bytes });
        }}
      />
      {packet.includeIndex !== false && (
        <div role="radiogroup" aria-label="Index">
          <p>Index</p>
          <Radio name="index" label="Companion file (Bates-only default)" checked={packet.indexPlacement !== "inside"} disabled={disabled} onChange={() => onChangePacket({ ...packet, indexPlacement: "companion" })} />
          <Radio name="index" label="Inside the packet PDF" checked={packet.indexPlacement === "inside"} disabled={disabled} onChange={() => onChangePacket({ ...packet, indexPlacement: "inside" })} />
        </div>
      )}
    </div>
  );
}

function RestoreReview({ model, disabled, onReviewRestore }: ExportReviewProps) {
  const [ticked, setTicked] = useState(false);
  const [openedAt] = useState(model.settings.start);
  const canUse = ticked || model.settings.start !== openedAt;
  return (
    <div className="review-group" data-testid="restore-review">
      <p>{BATES_RESTORE_REVIEW_MESSAGE}</p>
      <p>{`Start value in review: ${model.settings.start}`}</p>
      <label className="review-check">
        <input type="checkbox" checked={ticked} disabled={disabled} onChange={(e) => setTicked(e.target.checked)} />I reviewed this start range
      </label>
      <Button size="sm" disabled={disabled || !canUse} onClick={() => onReviewRestore(model.settings, "reviewed-start")}>
        Use this start range
      </Button>
      <Button size="sm" variant="outline" disabled={disabled} onClick={() => onReviewRestore(model.settings, "new-series")}>
        Separate series
      </Button>
    </div>
  );
}

function exportRangeText(record: DeskExport): string | null {
  const labels = (record.pages ?? []).map((p) => p.batesLabel).filter((l): l is string => Boolean(l));
  if (labels.length === 0) return null;
  return labels.length === 1 ? labels[0]! : `${labels[0]}–${labels[labels.length - 1]}`;
}

export function ExportReviewActions(props: ExportReviewProps) {
  const { model, disabled: off, exporting } = props;
  const disabled = off || exporting;
  const revision = model.latestRevision;
  const history = [...props.exports].reverse();
  return (
    <section className="export-review" aria-label="Export" data-testid="export-review-actions">
      {model.applies && revision && model.unchanged && (
        <div role="radiogroup" aria-label={`Unchanged since Revision ${revision.revision}`} className="review-group">
          <p>{`Unchanged since Revision ${revision.revision}`}</p>
          <Radio
            name="reprint"
            label={`Reprint Revision ${revision.revision} numbers (${revision.batesStartLabel ?? revision.rangeStart}–${revision.batesEndLabel ?? revision.rangeEnd})`}
            checked={props.reprintChoice !== "new-numbers"}
            disabled={disabled}
            onChange={() => props.onReprintChoice("reprint")}
          />
          <Radio name="reprint" label={`Assign new numbers starting at ${model.nextNumber}`} checked={props.reprintChoice === "new-numbers"} disabled={disabled} onChange={() => props.onReprintChoice("new-numbers")} />
        </div>
      )}
      {model.applies && revision && !model.unchanged && (
        <p className="desk-hint">{`This production changed since Revision ${revision.revision}, so it receives new Bates numbers.`}</p>
      )}
      {model.caseRepeat && <p className="desk-warning">{model.caseRepeat}</p>}
      {model.exportMode === "record" ? (
        <Button disabled={disabled || props.packet.items.length === 0} onClick={props.onDownload}>
          {exporting ? "Building packet…" : "Download packet PDF"}
        </Button>
      ) : (
        <Button disabled={disabled || !model.canFinalize} onClick={props.onFinalize}>
          {exporting ? "Finalizing…" : "Finalize and download"}
        </Button>
      )}
      {props.finalizeRefusal && (
        <p role="alert" className="desk-problem">
          {props.finalizeRefusal}
        </p>
      )}
      {history.length > 0 && (
        <div className="export-history" data-testid="export-history">
          <h4 className="font-heading text-navy">Export history</h4>
          <p className="desk-hint">Re-download a finalized export unchanged. Failed or canceled jobs stay listed. Void a reservation instead of recycling its numbers.</p>
          <ul>
            {history.map((record) => (
              <ExportRow key={record.id} {...props} record={record} disabled={disabled} />
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

function ExportRow({ record, disabled, onRedownload, onRetry, onVoid }: ExportReviewProps & { record: DeskExport; disabled: boolean }) {
  const range = exportRangeText(record);
  const reprint = (record as { reprintOfRevision?: number }).reprintOfRevision;
  const parts = record.parts ?? [];
  const line = [`Version ${record.version ?? "?"}`, record.status ?? "", range, reprint ? `reprint of Revision ${reprint}` : null]
    .filter(Boolean)
    .join(" · ");
  const error = (record as { error?: string }).error;
  const warnings = ((record as { warnings?: string[] }).warnings ?? []).filter((w) => typeof w === "string");
  return (
    <li className="export-row">
      <p>{line}</p>
      {parts.length > 1 &&
        parts.map((part) => (
          <p key={part.partNumber}>
            {`Part ${part.partNumber} · ${part.fileName ?? ""}`}
            {(part.pdfBytes || part.path) && (
              <Button size="xs" variant="outline" disabled={disabled} onClick={() => onRedownload(record, "pdf", part.partNumber)}>
                {`Download part ${part.partNumber}`}
              </Button>
            )}
          </p>
        ))}
      {error && <p className="desk-problem">{error}</p>}
      {warnings.map((w) => (
        <p key={w} className="desk-warning">
          {w}
        </p>
      ))}
      <div className="export-row__actions">
        {record.status === "finalized" && (record.pdfBytes || parts.length > 0) && (
          <>
            <Button size="xs" variant="outline" disabled={disabled} onClick={() => onRedownload(record, "pdf")}>
              Re-download PDF
            </Button>
            <Button size="xs" variant="outline" disabled={disabled} onClick={() => onRedownload(record, "manifest")}>
              Download manifest
            </Button>
            {record.companionIndexBytes != null && (
              <Button size="xs" variant="outline" disabled={disabled} onClick={() => onRedownload(record, "index")}>
                Download companion index
              </Button>
            )}
          </>
        )}
        {(record.status === "reserved" || record.status === "failed") && (
          <>
            <Button size="xs" variant="outline" disabled={disabled} onClick={() => onRetry(record)}>
              Retry frozen job
            </Button>
            <Button size="xs" variant="outline" disabled={disabled} onClick={() => onVoid(record)}>
              Void reservation
            </Button>
          </>
        )}
      </div>
    </li>
  );
}
