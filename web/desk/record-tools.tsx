"use client";

import {
  RECORD_MARK_COLORS,
  RECORD_MARK_COLOR_LABEL,
  RECORD_MARK_PLACEMENTS,
  RECORD_MARK_PLACEMENT_LABEL,
  RECORD_MARK_SIZES,
  RECORD_MARK_SIZE_LABEL,
} from "@/engine";

import { ChoiceGroup } from "./choice-group";
import { SessionStampList } from "./stamp-list";
import { StampFieldsForm } from "./stamp-fields-form";
import { useDesk, useDeskActions } from "./use-desk";

const colors = RECORD_MARK_COLORS.map((value) => ({ value, label: RECORD_MARK_COLOR_LABEL[value] }));
const sizes = RECORD_MARK_SIZES.map((value) => ({ value, label: RECORD_MARK_SIZE_LABEL[value] }));
const corners = RECORD_MARK_PLACEMENTS.map((value) => ({ value, label: RECORD_MARK_PLACEMENT_LABEL[value] }));

function RecordForm() {
  const { fields, busy } = useDesk((s, d) => ({ fields: s.fields, busy: d.busy }));
  const actions = useDeskActions();
  return <StampFieldsForm fields={fields} disabled={busy} onChange={actions.updateFields} />;
}

function RecordMarkChoices() {
  const view = useDesk((s, d) => ({
    disabled: d.busy || !s.source,
    color: s.recordMarkColor,
    size: s.recordMarkSize,
    page: d.currentPageClamped,
    corner: s.recordPlacements[String(d.currentPageClamped)] ?? "top-left",
  }));
  const actions = useDeskActions();
  return (
    <div className="record-mark-choices">
      <ChoiceGroup label="Mark color" hint="Choose a color that stays readable on this page." options={colors} value={view.color} disabled={view.disabled} onChange={actions.setRecordMarkColor} testIdPrefix="record-color" />
      <ChoiceGroup label="Size" hint="How large the stamp prints on the page." options={sizes} value={view.size} disabled={view.disabled} onChange={actions.setRecordMarkSize} testIdPrefix="record-size" />
      <ChoiceGroup
        label="This page"
        hint="Each stamped page keeps its own place."
        options={corners}
        value={view.corner}
        disabled={view.disabled}
        onChange={(corner) => actions.setRecordPagePlacement(view.page, corner)}
        testIdPrefix="record-corner"
      />
    </div>
  );
}

function RecordIdLine() {
  const { reason, id } = useDesk((s, d) => ({ reason: d.recordReadyReason, id: s.currentId ?? d.mintedPreviewId }));
  if (reason) return <p className="desk-hint" data-testid="record-ready-reason">{reason}</p>;
  return (
    <p className="font-mono text-navy" data-testid="record-id">
      {id}
    </p>
  );
}

function RecordList({ desktop }: { desktop: boolean }) {
  const view = useDesk((s, d) => ({ stamps: s.stamps, name: s.project.name, active: s.currentId, busy: d.busy }));
  const actions = useDeskActions();
  return (
    <SessionStampList
      stamps={view.stamps}
      projectName={view.name}
      activeId={view.active}
      onReopen={(record) => void actions.reopen(record)}
      onDelete={(record) => void actions.removeStamp(record)}
      onAddToPacket={actions.handleAddRecord}
      disabled={view.busy}
      preview={3}
      desktop={desktop}
    />
  );
}

export function LiveRecordTools({ desktop }: { desktop: boolean }) {
  return (
    <section className="tool-panel" aria-label="Record" data-testid="live-record-tools">
      <RecordForm />
      <RecordMarkChoices />
      <RecordIdLine />
      <RecordList desktop={desktop} />
    </section>
  );
}
