"use client";

import { useEffect, useState } from "react";

import { exhibitHeading, exhibitPreviewKicker, resolveBatesSettings, type ExhibitAssignment, type ExhibitDraft } from "@/builders";
import { desktopCaseControls, readHeldBytes, type HeldBytes } from "@/case-store";
import {
  colorForMark,
  exhibitLabelScale,
  exhibitLabelSizeOf,
  fittedImageFrame,
  markScale,
  offsetForPage,
  placementForPage,
  recordMarkBox,
  recordMarkWhenLines,
  type RecordMarkPlacement,
} from "@/engine";
import type { DeskStamp } from "./deps";
import { deskPageMarkVisibility, fileStampsOnPage } from "./desk-helpers";
import { exhibitAssignmentForPage, exhibitLabelForPage } from "./helpers";
import { createPageSizes, type PageSize } from "./page-marks";
import { DraggablePageMark, MarksOnPage, PageBatesMark, removableMarks } from "./page-marks-view";
import { useDesk, useDeskActions } from "./use-desk";

const readHeld = (bytes: HeldBytes) => {
  const store = desktopCaseControls();
  return store ? store.readHeldBytes(bytes) : readHeldBytes(bytes, null);
};

// One reader of page sizes for the page: each file is parsed once, not at every page turn.
const pageSizes = createPageSizes(readHeld);

/** The displayed size of the page on the stage, read again when the page or the file changes. */
function useShownPageSize(): PageSize | null {
  const view = useDesk((s, d) => ({ source: s.source, page: d.currentPageClamped }));
  const [size, setSize] = useState<{ key: unknown; page: number; size: PageSize } | null>(null);
  const source = view.source;
  useEffect(() => {
    if (!source) return;
    if (source.kind === "image" && source.image) {
      setSize({ key: source, page: view.page, size: fittedImageFrame(source.image.width, source.image.height) });
      return;
    }
    const bytes = source.pdf?.bytes;
    if (!bytes) return;
    let current = true;
    pageSizes.pageSize(bytes, view.page).then(
      (found) => current && setSize({ key: source, page: view.page, size: found }),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [source, view.page]);
  return size && size.key === source && size.page === view.page ? size.size : null;
}

function RecordMark({ record, page, size, open, inert }: { record: DeskStamp; page: number; size: PageSize; open: boolean; inert: boolean }) {
  const actions = useDeskActions();
  const mark = record.mark!;
  const when = recordMarkWhenLines(record.fields);
  const box = recordMarkBox(size.width, [record.id, `Happened ${when.happened}`, `Saved ${when.saved}`], undefined, markScale(mark));
  return (
    <DraggablePageMark
      className="page-record-mark"
      testId={open ? "page-record-mark" : "page-other-record-mark"}
      placement={placementForPage(mark, page)}
      page={page}
      color={colorForMark(mark)}
      offset={offsetForPage(mark, page)}
      busy={inert}
      onOffset={open && !inert ? (offset) => actions.setRecordPageOffset(page, offset) : undefined}
      ariaLabel={open ? "Oskavel. Drag or use arrow keys to move it on this page." : `Oskavel ${record.id}.`}
      markStyle={{
        width: `${(box.width / size.width) * 100}%`,
        aspectRatio: `${box.width} / ${box.height}`,
        fontSize: `${(box.fontSize / size.width) * 100}cqw`,
      }}
    >
      {box.lines.map((line) => (
        <span key={line} className="page-record-mark__line">
          {line}
        </span>
      ))}
    </DraggablePageMark>
  );
}

function ExhibitLabel({
  exhibit,
  page,
  placement,
  color,
  offset,
  editable,
  preview,
  inert,
}: {
  exhibit: ExhibitAssignment | ExhibitDraft;
  page: number;
  placement: RecordMarkPlacement | undefined;
  color: "teal" | "light" | "red";
  offset: { x: number; y: number } | undefined;
  editable: boolean;
  preview: boolean;
  inert: boolean;
}) {
  const actions = useDeskActions();
  const heading = exhibitHeading(exhibit);
  const movable = editable && !inert;
  const label = movable ? `Exhibit label ${heading}. Drag or use arrow keys to move it on this page.` : `Exhibit label ${heading}`;
  const size = exhibitLabelSizeOf(exhibit);
  return (
    <DraggablePageMark
      className={`page-exhibit-label page-exhibit-label--${size}`}
      testId="page-exhibit-label"
      placement={placement ?? "top-right"}
      page={page}
      color={color}
      offset={offset}
      busy={inert}
      onOffset={movable ? (o) => actions.setExhibitPageOffset(page, o) : undefined}
      ariaLabel={preview ? `Preview, not applied yet: ${label}` : label}
      markStyle={{ fontSize: `${exhibitLabelScale(size)}em` }}
    >
      {preview && <span className="page-exhibit-label__tag">Preview</span>}
      {exhibitPreviewKicker(exhibit) && <span className="page-exhibit-label__kicker">{exhibitPreviewKicker(exhibit)}</span>}
      <strong>{heading}</strong>
      {exhibit.caseName && <span>{exhibit.caseName}</span>}
      {exhibit.caseNumber && <span>{exhibit.caseNumber}</span>}
    </DraggablePageMark>
  );
}

function useMarksView(pageBatesLabel: string | null) {
  return useDesk((s, d) => {
    const page = d.currentPageClamped;
    const saved = exhibitLabelForPage(s.exhibits, s.currentSourceId, page);
    const range = d.exhibitRange;
    const draftInRange = s.currentSourceId !== null && page >= range.start && page <= range.end;
    const savedHere = exhibitAssignmentForPage(s.exhibits, s.currentSourceId, page);
    const draftPreview = s.selectedTool === "exhibit" && !d.exhibitApplied && !saved && s.exhibitDraft.designation.trim() !== "";
    const shown = deskPageMarkVisibility({
      openStamp: d.openStamp,
      page,
      pageBatesLabel,
      savedExhibit: saved ? { ...saved, pageOffsets: saved.offsets } : null,
      exhibitDraftPreview: s.exhibitDraft.designation.trim() ? { ...s.exhibitDraft, pageOffsets: s.exhibitDraft.offsets } : null,
      exhibitDraftInRange: draftInRange && (s.exhibitDraft.labelEveryPage === true || page === range.start),
      exhibitDraftPlacement: s.exhibitDraft.placement,
      exhibitDraftColor: s.exhibitDraft.color,
      exhibitDraftOffset: s.exhibitDraft.offsets?.[String(page)],
      selectedTool: s.selectedTool,
    });
    return {
      page,
      open: d.openStamp,
      others: fileStampsOnPage(s.stamps, null, s.currentSourceId, page).filter((r) => r.id !== d.openStamp?.id),
      shown,
      savedHere,
      draftPreview,
      busy: d.busy,
      tool: s.selectedTool,
      sourceId: s.currentSourceId,
      bates: resolveBatesSettings(s.packet),
      batesFromPacket: true,
    };
  });
}

/** The marks drawn over the page frame; all of them hold still while busy or read-only. */
export function StageMarks({ pageBatesLabel, batesFromPacket, readOnly }: { pageBatesLabel: string | null; batesFromPacket: boolean; readOnly: boolean }) {
  const view = useMarksView(pageBatesLabel);
  const size = useShownPageSize();
  const actions = useDeskActions();
  const inert = view.busy || readOnly;
  const { page, shown } = view;
  const batesKey = view.sourceId ? `${view.sourceId}:${page}` : "";
  return (
    <>
      {shown.record && view.open && size && <RecordMark record={view.open} page={page} size={size} open inert={inert} />}
      {size && view.others.map((record) => <RecordMark key={record.id} record={record} page={page} size={size} open={false} inert />)}
      {shown.bates && pageBatesLabel && (
        <PageBatesMark
          label={pageBatesLabel}
          caption={batesFromPacket ? "Bates" : "Production"}
          placement={view.bates.placement as RecordMarkPlacement}
          color={view.bates.color}
          offset={view.bates.offsets?.[batesKey]}
          busy={inert}
          page={page}
          onOffset={batesFromPacket && !inert && view.sourceId ? (o) => actions.setBatesPageOffset(view.sourceId!, page, o) : undefined}
        />
      )}
      {shown.exhibit && (
        <ExhibitLabel
          exhibit={shown.exhibit.exhibit}
          page={page}
          placement={shown.exhibit.placement}
          color={shown.exhibit.color}
          offset={shown.exhibit.offset}
          editable={shown.exhibit.editable}
          preview={shown.exhibit.editable && view.draftPreview}
          inert={inert}
        />
      )}
    </>
  );
}

/** The marks of this page that can be removed: the strip of the other tools' marks, or the active tool's button. */
export function PageMarkRemovals({ pageBatesLabel, presentation }: { pageBatesLabel: string | null; presentation: "strip" | "active" }) {
  const view = useMarksView(pageBatesLabel);
  const actions = useDeskActions();
  const saved = exhibitLabelForPage(useDesk((s) => s.exhibits), view.sourceId, view.page);
  const marks = removableMarks({
    recordShown: view.shown.record,
    openRecordId: view.open?.id ?? null,
    batesShown: view.shown.bates,
    batesLabel: pageBatesLabel,
    sourceId: view.sourceId,
    page: view.page,
    savedExhibitHeading: saved ? exhibitHeading(saved) : null,
    clearRecordMarkFromPage: actions.clearRecordMarkFromPage,
    clearBatesFromPage: actions.clearBatesFromPage,
    clearExhibitFromPage: (p) => void actions.clearExhibitFromPage(p),
  });
  if (!view.sourceId && !view.open) return null;
  return <MarksOnPage marks={marks} presentation={presentation} selectedTool={view.tool} busy={view.busy} />;
}
