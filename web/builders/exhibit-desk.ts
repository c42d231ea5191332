/**
 * What the desk's exhibit tool asks of the exhibit rules: the status line for the page on the
 * stage and the exhibit a download is made of.
 */

import { errorText } from "@/engine";
import { createExhibitAssignment, exhibitReadyReason, type ExhibitAssignment, type ExhibitDraft } from "./exhibits";

export function deskExhibitStatus(state: {
  hasFile: boolean;
  rangeError?: string | null;
  designationReason?: string | null;
  applied: boolean;
  heading?: string | null;
  pageInExhibit?: boolean;
}): string {
  if (!state.hasFile) return "Exhibit did not run: load a file first.";
  if (state.rangeError) return `Exhibit did not run: ${state.rangeError}`;
  if (!state.applied && state.designationReason) return `Exhibit did not run: ${state.designationReason}`;
  if (state.applied && state.heading) {
    return state.pageInExhibit === false
      ? "Exhibit label applied to the selected pages. This page is outside that range."
      : `Exhibit label applied on this page: ${state.heading}.`;
  }
  return "Exhibit is selected. Apply to save this label and prepare the copy.";
}

/**
 * The exhibit a download is made of: the explicit one; else the draft over the chosen pages when
 * both are valid for a printable file (keeping the current exhibit's id and creation time); else
 * the current exhibit when its file is printable; else none.
 */
export function exhibitLabelForDownload(state: {
  explicit?: ExhibitAssignment | null;
  exhibits: readonly ExhibitAssignment[];
  currentId: string | null;
  draft: ExhibitDraft;
  source: { id: string; printable: boolean } | null;
  range: { start: number; end: number };
  rangeError?: string | null;
  printableSourceIds: readonly string[];
}): ExhibitAssignment | null {
  if (state.explicit) return state.explicit;
  const current = state.currentId ? (state.exhibits.find((e) => e.id === state.currentId) ?? null) : null;
  if (state.source?.printable && !state.rangeError && !exhibitReadyReason({ hasFile: true, draft: state.draft })) {
    try {
      return createExhibitAssignment({
        sourceId: state.source.id,
        pageStart: state.range.start,
        pageEnd: state.range.end,
        draft: state.draft,
        ...(current ? { id: current.id, now: current.createdAtIso } : {}),
      });
    } catch (error) {
      void errorText(error);
    }
  }
  if (current && state.printableSourceIds.includes(current.sourceId)) return current;
  return null;
}
