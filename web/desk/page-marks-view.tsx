"use client";

/**
 * Marks over the page stage: a mark the user can drag or move with the arrow keys, the Bates
 * number, the mark colour choice and the list of marks that can be removed from a page.
 */

import { useEffect, useRef, useState, type CSSProperties, type ElementType, type ReactNode } from "react";

import { RECORD_MARK_COLORS, RECORD_MARK_COLOR_LABEL, type RecordMarkColor, type RecordMarkOffset, type RecordMarkPlacement } from "@/engine";
import { Button, cn } from "@/frame";

import { arrowKeyOffset, draggedOffset, offsetText, type Grab } from "./page-marks";

export interface DraggablePageMarkProps {
  as?: ElementType;
  busy?: boolean;
  offset?: RecordMarkOffset;
  onOffset?: (offset: RecordMarkOffset) => void;
  className?: string;
  testId?: string;
  placement: RecordMarkPlacement;
  page: number;
  color: RecordMarkColor;
  ariaLabel: string;
  markStyle?: CSSProperties;
  children: ReactNode;
}

const MARK_TONES: Record<RecordMarkColor, string> = {
  teal: "border-teal bg-white/90 text-teal",
  light: "border-paper bg-navy/70 text-paper",
  red: "border-destructive bg-white/90 text-destructive",
};

/** Without a place of its own a mark sits in its corner, just inside the frame. */
function cornerOf(placement: RecordMarkPlacement): CSSProperties {
  const inset = "1.5%";
  return {
    ...(placement.startsWith("top") ? { top: inset } : { bottom: inset }),
    ...(placement.endsWith("left") ? { left: inset } : { right: inset }),
  };
}

interface Drag {
  grab: Grab;
  pointerId: number;
  at: RecordMarkOffset | null;
}

function shares(mark: HTMLElement, frame: DOMRect) {
  const box = mark.getBoundingClientRect();
  return { box, widthShare: frame.width ? box.width / frame.width : 0, heightShare: frame.height ? box.height / frame.height : 0 };
}

export function DraggablePageMark({
  as: Tag = "div",
  busy = false,
  offset,
  onOffset,
  className,
  testId,
  placement,
  page,
  color,
  ariaLabel,
  markStyle,
  children,
}: DraggablePageMarkProps) {
  const ref = useRef<HTMLElement>(null);
  const drag = useRef<Drag | null>(null);
  const [dragged, setDragged] = useState<RecordMarkOffset | null>(null);
  const movable = Boolean(onOffset);

  // A new place from outside, or becoming busy, ends what a drag showed.
  useEffect(() => {
    drag.current = null;
    setDragged(null);
  }, [offset, busy]);

  const shownAt = dragged ?? offset ?? null;
  const style: CSSProperties = {
    position: "absolute",
    ...(shownAt ? { left: "var(--mark-left)", top: "var(--mark-top)" } : cornerOf(placement)),
    ...(movable ? { cursor: busy ? "default" : "grab", touchAction: "none" } : {}),
    ...markStyle,
    ...(shownAt ? ({ "--mark-left": `${shownAt.x * 100}%`, "--mark-top": `${shownAt.y * 100}%` } as CSSProperties) : {}),
  };

  const frameOf = () => ref.current?.parentElement?.getBoundingClientRect() ?? null;
  const stop = (event: { stopPropagation(): void }) => movable && event.stopPropagation();

  return (
    <Tag
      ref={ref}
      role={movable ? "button" : "status"}
      tabIndex={movable ? 0 : undefined}
      aria-label={ariaLabel}
      className={cn(
        "page-mark z-10 select-none rounded border px-1.5 py-0.5 text-xs leading-tight shadow-sm",
        MARK_TONES[color],
        movable && "page-mark--movable outline-none focus-visible:ring-2 focus-visible:ring-ring",
        shownAt && "page-mark--placed",
        className,
      )}
      style={style}
      data-testid={testId}
      data-placement={placement}
      data-color={color}
      data-page={page}
      data-position={offsetText(shownAt)}
      onPointerDown={(event: React.PointerEvent<HTMLElement>) => {
        if (!movable || busy || event.button !== 0 || !ref.current) return;
        event.preventDefault();
        event.stopPropagation();
        const frame = frameOf();
        if (!frame) return;
        const { box, widthShare, heightShare } = shares(ref.current, frame);
        ref.current.setPointerCapture?.(event.pointerId);
        drag.current = {
          grab: { dx: event.clientX - box.left, dy: event.clientY - box.top, frame: { left: frame.left, top: frame.top, width: frame.width, height: frame.height }, widthShare, heightShare },
          pointerId: event.pointerId,
          at: null,
        };
      }}
      onPointerMove={(event: React.PointerEvent<HTMLElement>) => {
        const current = drag.current;
        if (!current || current.pointerId !== event.pointerId) return;
        current.at = draggedOffset(current.grab, event.clientX, event.clientY);
        setDragged(current.at);
      }}
      onPointerUp={(event: React.PointerEvent<HTMLElement>) => {
        const current = drag.current;
        if (!current || current.pointerId !== event.pointerId) return;
        ref.current?.releasePointerCapture?.(event.pointerId);
        drag.current = null;
        if (busy || !current.at) {
          setDragged(null);
          return;
        }
        onOffset?.(current.at);
      }}
      onPointerCancel={() => {
        drag.current = null;
        setDragged(null);
      }}
      onKeyDown={(event: React.KeyboardEvent<HTMLElement>) => {
        if (!movable || busy || !ref.current) return;
        const frame = frameOf();
        if (!frame) return;
        const { box, widthShare, heightShare } = shares(ref.current, frame);
        const from = shownAt ?? { x: frame.width ? (box.left - frame.left) / frame.width : 0, y: frame.height ? (box.top - frame.top) / frame.height : 0 };
        const next = arrowKeyOffset(event.key, event.shiftKey, from, widthShare, heightShare);
        if (!next) return;
        event.preventDefault();
        onOffset?.(next);
      }}
      onMouseDown={stop}
      onClick={stop}
    >
      {children}
    </Tag>
  );
}

export interface PageBatesMarkProps {
  label: string;
  placement?: RecordMarkPlacement;
  testId?: string;
  caption?: string;
  color?: RecordMarkColor;
  offset?: RecordMarkOffset;
  busy?: boolean;
  page?: number;
  onOffset?: (offset: RecordMarkOffset) => void;
}

export function PageBatesMark({ label, placement = "bottom-left", testId = "page-bates-mark", caption, color = "teal", offset, busy, page = 1, onOffset }: PageBatesMarkProps) {
  const ariaLabel = onOffset ? `Bates number ${label}. Drag or use arrow keys to move it on this page.` : `Bates number ${label}`;
  return (
    <DraggablePageMark as="p" className="page-bates-mark" testId={testId} placement={placement} color={color} offset={offset} busy={busy} page={page} onOffset={onOffset} ariaLabel={ariaLabel}>
      {caption && <span className="page-bates-mark__caption">{caption}</span>}
      <strong>{label}</strong>
    </DraggablePageMark>
  );
}

export function MarkColorChoices({
  color,
  disabled = false,
  onChange,
  testIdPrefix = "mark-color",
}: {
  color: RecordMarkColor;
  disabled?: boolean;
  onChange: (color: RecordMarkColor) => void;
  testIdPrefix?: string;
}) {
  const hint = `${testIdPrefix}-hint`;
  return (
    <fieldset className="mark-color-choices grid gap-1" disabled={disabled} aria-describedby={hint}>
      <legend className="text-sm font-medium text-navy">Mark color</legend>
      <p id={hint} className="mark-color-choices__hint text-xs text-ink">
        Choose a color that stays readable on this page.
      </p>
      <div className="mark-color-choices__options flex flex-wrap gap-1">
        {RECORD_MARK_COLORS.map((choice) => (
          <Button
            key={choice}
            type="button"
            size="sm"
            variant={choice === color ? "default" : "outline"}
            aria-pressed={choice === color}
            data-testid={`${testIdPrefix}-${choice}`}
            onClick={() => onChange(choice)}
          >
            {RECORD_MARK_COLOR_LABEL[choice]}
          </Button>
        ))}
      </div>
    </fieldset>
  );
}

export type PageMarkTool = "record" | "bates" | "exhibit";

export interface RemovableMark {
  tool: PageMarkTool;
  /** "Remove oskavel from this page", "Remove Bates from this page", "Remove <heading> from this page". */
  removeText: string;
  summary: string;
  remove: () => void;
}

/** The marks a page carries that can be removed, each from its own tool. */
export function removableMarks(input: {
  recordShown: boolean;
  openRecordId: string | null;
  batesShown: boolean;
  batesLabel: string | null;
  sourceId: string | null;
  page: number;
  savedExhibitHeading: string | null;
  clearRecordMarkFromPage: (page: number) => void;
  clearBatesFromPage: (sourceId: string, page: number) => void;
  clearExhibitFromPage: (page: number) => void;
}): RemovableMark[] {
  const out: RemovableMark[] = [];
  if (input.recordShown && input.openRecordId) {
    out.push({ tool: "record", removeText: "Remove oskavel from this page", summary: `Record ${input.openRecordId}`, remove: () => input.clearRecordMarkFromPage(input.page) });
  }
  const sourceId = input.sourceId;
  if (input.batesShown && input.batesLabel && sourceId) {
    out.push({ tool: "bates", removeText: "Remove Bates from this page", summary: `Bates ${input.batesLabel}`, remove: () => input.clearBatesFromPage(sourceId, input.page) });
  }
  if (input.savedExhibitHeading) {
    out.push({
      tool: "exhibit",
      removeText: `Remove ${input.savedExhibitHeading} from this page`,
      summary: input.savedExhibitHeading,
      remove: () => input.clearExhibitFromPage(input.page),
    });
  }
  return out;
}

export function MarksOnPage({
  marks,
  presentation = "section",
  selectedTool,
  busy = false,
}: {
  marks: readonly RemovableMark[];
  presentation?: "strip" | "active" | "section";
  selectedTool: PageMarkTool;
  busy?: boolean;
}) {
  if (presentation === "active") {
    const mark = marks.find((m) => m.tool === selectedTool);
    if (!mark) return null;
    return (
      <Button type="button" size="sm" variant="outline" disabled={busy} onClick={mark.remove} data-testid="remove-active-mark">
        {mark.removeText}
      </Button>
    );
  }
  if (presentation === "strip") {
    const others = marks.filter((m) => m.tool !== selectedTool);
    return (
      <section className="marks-on-page marks-on-page--strip grid gap-1 text-sm" aria-label="Other marks on this page">
        <h3 className="font-medium text-navy">Other marks on this page</h3>
        {others.length === 0 ? (
          <p>None on this page.</p>
        ) : (
          <ul className="grid gap-1">
            {others.map((mark) => (
              <li key={mark.tool} className="flex items-center justify-between gap-2">
                <span>{mark.summary}</span>
                <Button type="button" size="sm" variant="outline" disabled={busy} aria-label={mark.removeText} onClick={mark.remove}>
                  Remove
                </Button>
              </li>
            ))}
          </ul>
        )}
      </section>
    );
  }
  if (marks.length === 0) return null;
  return (
    <section className="marks-on-page grid justify-items-start gap-1 text-sm" aria-label="Marks on this page">
      <h3 className="font-medium text-navy">Marks on this page</h3>
      {marks.map((mark) => (
        <Button key={mark.tool} type="button" size="sm" variant="outline" disabled={busy} onClick={mark.remove}>
          {mark.removeText}
        </Button>
      ))}
    </section>
  );
}
