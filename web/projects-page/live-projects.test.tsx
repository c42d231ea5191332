// @vitest-environment happy-dom
import { act, type ReactNode } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { holdProjectRename, runAfterProjectRename } from "@/desk";
import { DesktopCaseContext, type DesktopCaseContextValue } from "@/frame";
import { mountTestRoot, unmountTestRoot } from "@/frame/react-root.test-support";
import { LiveProjectOpen, type ProjectOpenVisit } from "./live-project-open";
import { LiveProjects, type ProjectsVisit } from "./live-projects";

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  ({ container, root } = mountTestRoot());
});
afterEach(() => {
  unmountTestRoot({ container, root });
});

const desktop = (readOnly = false): DesktopCaseContextValue => ({
  info: null, problems: [], exportNotices: [], computerName: "Here", backupsRoot: "/b", access: { readOnly },
});
const render = (node: ReactNode, readOnly = false) =>
  act(() => root.render(<DesktopCaseContext.Provider value={desktop(readOnly)}>{node}</DesktopCaseContext.Provider>));

const project = (id: string, over: Record<string, unknown> = {}) => ({ id, name: `Project ${id}`, type: "general", archived: false, stampCount: 0, sourceCount: 0, ...over });

function projectsVisit(over: Partial<ProjectsVisit> = {}): ProjectsVisit {
  return {
    projects: [project("1"), project("2"), project("3"), project("4")],
    cases: [{ id: "case-1", name: "Lee v. Harmon" }],
    project: { id: "1", caseId: "case-1" },
    visitReady: true,
    busy: false,
    savingProjectOrder: false,
    switchProject: vi.fn(async () => undefined),
    handleArchiveProject: vi.fn(async () => true),
    handleUnarchiveProject: vi.fn(async () => true),
    handleArrangeProjects: vi.fn(),
    handleMoveProject: vi.fn(),
    handleCreateCaseProject: vi.fn(async () => undefined),
    ...over,
  };
}

const buttons = (name: string) => [...container.querySelectorAll("button")].filter((b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name);
const button = (name: string) => buttons(name)[0] as HTMLButtonElement;
const projectsPage = (visit: ProjectsVisit, readOnly = false) =>
  render(<LiveProjects visit={visit} runAfterProjectRename={(a) => void a()} navigate={() => undefined} />, readOnly);

describe("the Projects page", () => {
  it("offers no handle and no Earlier or Later for a single project", () => {
    projectsPage(projectsVisit({ projects: [project("1")] }));
    expect(container.querySelector("[data-project-handle]")).toBeNull();
    expect(buttons("Earlier")).toHaveLength(0);
    expect(container.textContent).toContain("Projects in Lee v. Harmon");
  });

  it("keeps the open archived project in the list with its badge, and lists the others as archived", () => {
    projectsPage(projectsVisit({ projects: [project("1", { archived: true }), project("2"), project("3", { archived: true })] }));
    const main = container.querySelector("[data-testid=projects-list]")!;
    const archived = container.querySelector("[data-testid=archived-projects-list]")!;
    expect(main.textContent).toContain("On the desk");
    expect(main.textContent).toContain("Project 1");
    expect(archived.textContent).toContain("Project 3");
    expect(archived.textContent).not.toContain("Project 1");
    expect(button("Bring back")).toBeTruthy();
  });

  it("disables moving, archiving, bringing back and new projects in a read-only case, not opening", () => {
    projectsPage(projectsVisit({ projects: [project("1"), project("2"), project("3", { archived: true })] }), true);
    expect(container.querySelector("[data-project-handle]")).toBeNull();
    for (const name of ["Move Project 1 later", "Archive…", "Bring back", "New project…"]) expect(button(name).disabled, name).toBe(true);
    expect(button("Open at the desk").disabled).toBe(false);
  });

  it("moves by one with Earlier and the handle's keys, announcing the new place; the first one's up key does nothing", () => {
    const visit = projectsVisit();
    projectsPage(visit);
    act(() => button("Move Project 3 earlier").click());
    expect(visit.handleMoveProject).toHaveBeenCalledWith("3", -1);
    expect(container.querySelector("[data-testid=projects-announcement]")!.textContent).toBe("Project 3 moved to 2 of 4.");
    const first = container.querySelector<HTMLElement>("[data-project-handle][data-project-id='1']")!;
    act(() => void first.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true })));
    expect(visit.handleMoveProject).toHaveBeenCalledTimes(1);
    act(() => void first.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    expect(visit.handleMoveProject).toHaveBeenLastCalledWith("1", 1);
  });

  it("drops into the slot under the pointer after the page scrolled mid-drag, and a list change cancels a drag", () => {
    const visit = projectsVisit();
    projectsPage(visit);
    // Folders 100 px apart at scroll 0; the viewport rectangles move up as the page scrolls.
    const scroll = { y: 0 };
    Object.defineProperty(window, "scrollY", { configurable: true, get: () => scroll.y });
    container.querySelectorAll<HTMLElement>("[data-main-folder]").forEach((el) => {
      const index = Number(el.dataset.mainFolder) - 1;
      el.getBoundingClientRect = () => ({ left: 0, top: index * 100 - scroll.y, width: 400, height: 90, right: 400, bottom: index * 100 + 90 - scroll.y, x: 0, y: 0, toJSON: () => null });
    });
    const handle = () => container.querySelector<HTMLElement>("[data-project-handle][data-project-id='1']")!;
    const pointer = (type: string, y: number) =>
      act(() => void handle().dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX: 10, clientY: y, pointerId: 1 })));
    pointer("pointerdown", 20);
    pointer("pointermove", 20);
    scroll.y = 250; // the pointer now rests over the third folder of the page
    act(() => void window.dispatchEvent(new Event("scroll")));
    pointer("pointerup", 20);
    expect(visit.handleArrangeProjects).toHaveBeenCalledWith(["2", "3", "1", "4"]);

    scroll.y = 0;
    pointer("pointerdown", 320);
    pointer("pointermove", 20);
    projectsPage({ ...visit, projects: [project("1"), project("2"), project("3"), project("4"), project("5")] });
    expect(document.documentElement.classList.contains("is-dragging-project")).toBe(false);
    expect(visit.handleArrangeProjects).toHaveBeenCalledTimes(1);
  });

  it("asks for a name in the new-project dialog and follows the chosen type's example", () => {
    const visit = projectsVisit();
    projectsPage(visit);
    act(() => button("New project…").click());
    const dialog = container.querySelector("[data-testid=new-project-dialog]")!;
    const field = dialog.querySelector<HTMLInputElement>("input[type=text]")!;
    expect(field.placeholder).toBe("For example: Discovery response – Request 1");
    act(() => dialog.querySelector<HTMLInputElement>("input[value=record-packet]")!.click());
    expect(field.placeholder).toBe("For example: School records");
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "   ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => button("Create project").click());
    expect(dialog.querySelector("[role=alert]")!.textContent).toBe("Give the project a name, for example the hearing and its date.");
    expect(visit.handleCreateCaseProject).not.toHaveBeenCalled();
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, " School ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => button("Create project").click());
    expect(visit.handleCreateCaseProject).toHaveBeenCalledWith("record-packet", "School");
  });
});

describe("the project page", () => {
  const openVisit = (over: Partial<ProjectOpenVisit> = {}): ProjectOpenVisit => ({
    project: { id: "p1", name: "Response 1" },
    projects: [{ id: "p1" }, { id: "p2" }],
    sources: [], stamps: [], exhibits: [], documentFolders: null, currentSourceId: null,
    visitReady: true, busy: false, isBuildingExhibit: false,
    switchProject: vi.fn(async () => undefined),
    selectLiveDocument: vi.fn(async () => undefined),
    reopenExhibit: vi.fn(async () => undefined),
    downloadExhibit: vi.fn(async () => undefined),
    arrangeDocuments: vi.fn(async () => undefined),
    ...over,
  });
  const pieces = { FolderBlock: ({ row }: { row: { kind: string; name?: string } }) => <p>{row.kind === "folder" ? row.name : "Not in a folder"}</p> };
  const page = (pageId: string | null, visit: ProjectOpenVisit, replace = vi.fn()) =>
    render(
      <LiveProjectOpen
        pageId={pageId}
        visit={visit}
        pieces={pieces}
        runAfterProjectRename={(action) => void runAfterProjectRename(action)}
        navigate={() => undefined}
        replace={replace}
      />,
    );

  it("switches once to another project however many project lists arrive, then shows its workspace", () => {
    const visit = openVisit();
    page("p2", visit);
    expect(container.textContent).toContain("Opening project…");
    for (let save = 0; save < 3; save += 1) page("p2", { ...visit, projects: [{ id: "p1" }, { id: "p2" }] });
    expect(visit.switchProject).toHaveBeenCalledTimes(1);
    expect(visit.switchProject).toHaveBeenCalledWith("p2");
    page("p2", { ...visit, project: { id: "p2", name: "Hearing" } });
    expect(container.querySelector("h1")!.textContent).toBe("Hearing");
    expect(container.textContent).toContain("No files in this project yet.");
  });

  it("switches, opens a document and reopens an exhibit only once a project name being saved has settled", async () => {
    let saved!: () => void;
    void holdProjectRename(new Promise<void>((resolve) => (saved = resolve)));
    const visit = openVisit({
      sources: [{ id: "s1", fileName: "MRI.pdf", pageCount: 1, status: "ready" }],
      exhibits: [{ id: "e1", sourceId: "s1", pageStart: 1, pageEnd: 1, designation: "3", party: null }],
    });
    page("p2", visit);
    await act(async () => undefined);
    expect(visit.switchProject).not.toHaveBeenCalled();
    await act(async () => saved());
    expect(visit.switchProject).toHaveBeenCalledWith("p2");

    page("p1", visit);
    void holdProjectRename(new Promise<void>((resolve) => (saved = resolve)));
    act(() => (container.querySelector("[data-testid=project-document]") as HTMLButtonElement).click());
    act(() => button("Open on Desk").click());
    await act(async () => undefined);
    expect(visit.selectLiveDocument).not.toHaveBeenCalled();
    expect(visit.reopenExhibit).not.toHaveBeenCalled();
    await act(async () => saved());
    expect(visit.selectLiveDocument).toHaveBeenCalledTimes(1);
    expect(visit.reopenExhibit).toHaveBeenCalledTimes(1);
  });

  it("shows the states without a project and for one not in the case", () => {
    page(null, openVisit());
    expect(container.querySelector("h1")!.textContent).toBe("No project was chosen");
    page("proj-gone", openVisit());
    expect(container.querySelector("h1")!.textContent).toBe("That project is not in this browser");
  });

  it("lists folders and documents, and an exhibit whose file is gone", () => {
    const visit = openVisit({
      sources: [{ id: "s1", fileName: "MRI.pdf", pageCount: 1, status: "ready" }],
      documentFolders: { folders: [{ id: "fld-1", name: "Medical", sourceIds: [] }] },
      exhibits: [{ id: "e1", sourceId: "gone", pageStart: 1, pageEnd: 2, designation: "3", party: null }],
      stamps: [{ id: "REC-20240105-001" }],
    });
    page("p1", visit);
    expect(container.textContent).toContain("Medical");
    expect(container.textContent).toContain("MRI.pdf · 1 page");
    expect(container.textContent).toContain("Missing file · pages 1–2");
    expect(container.textContent).toContain("Choose a file to review its first page.");
    expect(container.textContent).toContain("Records in this project: REC-20240105-001");
  });
});
