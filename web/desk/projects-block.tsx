"use client";

import Link from "next/link";
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";

import { PROJECT_TYPE_LABEL, projectContentsLabel, type ProjectType } from "@/projects";

import { keyboardMenuPoint, moreButtonMenuPoint, opensMenuFromKeyboard } from "./desk-menu";
import { DeskMenu, type OpenMenu } from "./desk-menu-view";
import type { DeskProjectSummary } from "./deps";
import { NewProjectButton } from "./new-project-button";
import { runAfterProjectRename } from "./project-rename";
import { useDesk, useDeskActions } from "./use-desk";

/** The projects the block lists: those not archived, and the open one. */
export function visibleProjects(projects: readonly DeskProjectSummary[], openId: string): DeskProjectSummary[] {
  return projects.filter((p) => !p.archived || p.id === openId);
}

export function typeLabel(type: string | undefined): string {
  return PROJECT_TYPE_LABEL[(type ?? "general") as ProjectType] ?? "General";
}

export function ProjectsBlock({ desktop, readOnly }: { desktop: boolean; readOnly: boolean }) {
  const view = useDesk((s, d) => ({ projects: s.projects, cases: s.cases, project: s.project, busy: d.busy }));
  const actions = useDeskActions();
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const list = visibleProjects(view.projects, view.project.id);
  const pressed = useRef<HTMLButtonElement>(null);
  const openCaseName = view.cases.find((c) => c.id === view.project.caseId)?.name ?? null;
  const caseName = openCaseName ?? view.project.name;

  useEffect(() => {
    pressed.current?.scrollIntoView?.({ block: "nearest" });
  }, [view.project.id, list.length]);

  const close = useCallback(() => setMenu(null), []);
  const open = (targetId: string, point: { x: number; y: number }, opener: HTMLElement) =>
    setMenu((was) => (was?.targetId === targetId && was.opener === opener ? null : { targetId, ...point, opener }));
  const menuProject = menu ? list.find((p) => p.id === menu.targetId) : undefined;

  return (
    <section className="case-projects" aria-label="Projects" data-testid="case-projects">
      {desktop && (
        <div className="case-projects__case">
          <p className="desk-kicker">Case</p>
          <p className="font-heading text-lg text-navy" data-testid="case-name">
            {caseName}
          </p>
          <Link href="/cases/" className="text-accent underline">
            All cases
          </Link>
        </div>
      )}
      <div className="case-projects__head">
        <h3 className="font-heading text-navy">Projects</h3>
        <span className="desk-count" data-testid="project-count">
          {list.length}
        </span>
        <NewProjectButton
          className="case-projects__new"
          caseName={openCaseName}
          disabled={view.busy || readOnly}
          runAfterProjectRename={(action) => void runAfterProjectRename(action)}
          createProject={(type, name) => actions.handleCreateCaseProject(type, name)}
        />
      </div>
      <ul className="case-projects__list">
        {list.map((p) => {
          const current = p.id === view.project.id;
          return (
            <li key={p.id} className="case-project">
              <button
                ref={current ? pressed : undefined}
                type="button"
                className="case-project__open"
                aria-pressed={current}
                data-testid="project-button"
                onClick={() => void runAfterProjectRename(() => actions.switchProject(p.id))}
                onContextMenu={(event: ReactMouseEvent<HTMLButtonElement>) => {
                  event.preventDefault();
                  open(p.id, { x: event.clientX, y: event.clientY }, event.currentTarget);
                }}
                onKeyDown={(event) => {
                  if (!opensMenuFromKeyboard(event)) return;
                  event.preventDefault();
                  open(p.id, keyboardMenuPoint(event.currentTarget.getBoundingClientRect()), event.currentTarget);
                }}
              >
                <span className="desk-kicker">{typeLabel(p.type)}</span>
                <span className="font-bold">{p.name}</span>
                <span className="desk-hint">{projectContentsLabel({ type: (p.type ?? "general") as ProjectType, exhibitCount: p.exhibitCount ?? 0, sourceCount: p.sourceCount ?? 0 })}</span>
              </button>
              <button
                type="button"
                className="case-project__more"
                aria-label={`More for ${p.name}`}
                aria-haspopup="menu"
                aria-expanded={menu?.targetId === p.id}
                onClick={(event) => open(p.id, moreButtonMenuPoint(event.currentTarget.getBoundingClientRect()), event.currentTarget)}
              >
                …
              </button>
            </li>
          );
        })}
      </ul>
      {menu && menuProject && (
        <DeskMenu
          menu={menu}
          label={`More for ${menuProject.name}`}
          onClose={close}
          items={[
            {
              label: "Open",
              disabled: menuProject.id === view.project.id || view.busy,
              run: () => void runAfterProjectRename(() => actions.switchProject(menuProject.id)),
            },
            {
              label: "Archive project…",
              disabled: view.busy || readOnly,
              run: () => void runAfterProjectRename(() => actions.handleArchiveProject(menuProject.id)),
            },
          ]}
        />
      )}
    </section>
  );
}
