"use client";

import { orderExhibitAssignments, type ExhibitAssignment } from "@/builders";

import { typeLabel } from "./projects-block";
import { useDesk, useDeskActions } from "./use-desk";

export function ThisProject() {
  const { name, type } = useDesk((s) => ({ name: s.project.name, type: s.project.type }));
  return (
    <section className="this-project" aria-label="This project">
      <p className="desk-kicker">This project</p>
      <p className="font-bold text-navy">{name}</p>
      <p className="desk-hint">{typeLabel(type)}</p>
    </section>
  );
}

/** "ABC0001 · page 3 · Smith production Rev 2", the labels, pages and production of an exhibit. */
export function exhibitShelfLine(e: ExhibitAssignment): string {
  const labels = [e.batesStartLabel, e.batesEndLabel].filter((l): l is string => Boolean(l));
  const first = labels.length === 0 ? "" : labels.length === 1 || labels[0] === labels[1] ? labels[0]! : `${labels[0]}–${labels[1]}`;
  const pages = e.pageStart === e.pageEnd ? `page ${e.pageStart}` : `pages ${e.pageStart}–${e.pageEnd}`;
  let text = first ? `${first} · ${pages}` : pages;
  if (e.productionProjectName) {
    text += ` · ${e.productionProjectName}`;
    if (e.productionRevision !== undefined) text += ` Rev ${e.productionRevision}`;
  }
  return text;
}

export function HearingSetExhibits() {
  const view = useDesk((s, d) => ({ type: s.project.type, exhibits: s.exhibits, current: s.currentExhibitId, busy: d.busy }));
  const actions = useDeskActions();
  if (view.type !== "exhibit-set") return null;
  const list = orderExhibitAssignments(view.exhibits);
  return (
    <section className="hearing-set-exhibits" aria-label="Exhibits in this hearing set" data-testid="hearing-set-exhibits">
      <h3 className="font-heading text-navy">Exhibits in this hearing set</h3>
      {list.length === 0 ? (
        <p className="desk-hint">None yet. Choose the production and pages on the right, then apply the exhibit label.</p>
      ) : (
        <ul>
          {list.map((e) => (
            <li key={e.id}>
              <button type="button" aria-pressed={e.id === view.current} disabled={view.busy} className="hearing-set-exhibit" onClick={() => void actions.reopenExhibit(e)}>
                <span className="font-bold">{`Exhibit ${e.designation}`}</span>
                {e.description && <span>{e.description}</span>}
                <span className="desk-hint">{exhibitShelfLine(e)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
