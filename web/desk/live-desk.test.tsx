// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { DesktopCaseContext, type DesktopCaseContextValue } from "@/frame";
import { applyFolderEdit, type DocumentTree, type FolderEdit } from "@/projects";
import { mountTestRoot, unmountTestRoot, type TestRoot } from "@/frame/react-root.test-support";

import type { VisitSnapshot } from "./deps";
import { fakeEngine, fakeService, fakeShell, settle, snapshotOf } from "./desk-test-support";
import { LiveDesk } from "./live-desk";
import { LiveVisitProvider } from "./live-visit";

let mounted: TestRoot;
beforeEach(() => {
  mounted = mountTestRoot();
});
afterEach(() => unmountTestRoot(mounted));

function caseContext(readOnly: boolean): DesktopCaseContextValue {
  return {
    info: { id: "c1", name: "Smith v. Jones", path: "/home/u/Cases/Smith v. Jones", storageMode: "copy", syncService: null },
    problems: [],
    exportNotices: [],
    computerName: "This Mac",
    backupsRoot: "",
    access: { readOnly },
  };
}

async function mountDesk(readOnly: boolean, packet?: VisitSnapshot["packet"]) {
  const projects = [
    { id: "p1", name: "Project p1", archived: false, type: "general" },
    { id: "p2", name: "Project p2", archived: false, type: "general" },
  ];
  const source = { id: "d1", fileName: "letter.pdf", importedAtIso: "", status: "ready" as const, original: null, pageCount: 3, printable: { kind: "pdf" as const, fileName: "letter.pdf", origin: "pdf" as const, pdf: { bytes: new Uint8Array([1]), pageCount: 3 } } };
  const second = { ...source, id: "d2", fileName: "notes.pdf" };
  const fake = fakeService({ p1: snapshotOf("p1", { projects, sources: [source, second], ...(packet ? { packet } : {}) }), p2: snapshotOf("p2", { projects }) }, "p1");
  const { shell } = fakeShell({ desktop: true });
  await act(async () => {
    mounted.root.render(
      <DesktopCaseContext.Provider value={caseContext(readOnly)}>
        <LiveVisitProvider deps={{ service: fake.service, engine: fakeEngine({ arrangeProject: (a, edit) => ({ tree: applyFolderEdit(a.tree as DocumentTree, edit as FolderEdit), packet: a.packet }) }), shell }}>
          <LiveDesk />
        </LiveVisitProvider>
      </DesktopCaseContext.Provider>,
    );
    await settle();
  });
  return { root: mounted.container, fake };
}

async function altDown(row: Element) {
  await act(async () => {
    row.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", altKey: true, bubbles: true }));
    await settle();
  });
}

const button = (root: HTMLElement, words: string) =>
  [...root.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") || b.textContent || "").trim() === words) ?? null;
const fenced = (element: Element | null) => element?.closest("fieldset:disabled") !== null && element?.closest("fieldset:disabled") !== undefined;
const off = (element: HTMLButtonElement | HTMLInputElement | null) => Boolean(element && (element.disabled || fenced(element)));

describe("the Desk", () => {
  it("lays out the case bar, the three panes and the case's projects", async () => {
    const { root } = await mountDesk(false);
    expect(root.querySelector("[data-testid=integrated-desk]")).not.toBeNull();
    expect(root.querySelector("[data-testid=desk-project-name]")?.textContent).toBe("Project p1");
    expect(root.querySelector("[data-testid=project-count]")?.textContent).toBe("2");
    expect([...root.querySelectorAll("[data-testid=case-bar] button")].map((b) => b.textContent)).toEqual(["Record", "Bates", "Exhibit"]);
    expect(root.querySelector("[data-testid=page-counter]")?.textContent).toBe("— / —");
    expect(root.querySelector("[data-testid=viewer-footer]")?.textContent).toContain("No file open");
    expect(root.querySelector("[data-testid=live-document-pages]")?.textContent).toBe("3 pgs");
  });

  it("starts a new project from the projects block, and offers none in a read-only case", async () => {
    const { root, fake } = await mountDesk(false);
    const block = root.querySelector<HTMLElement>("[data-testid=case-projects]")!;
    await act(async () => button(block, "New project…")!.click());
    const dialog = root.querySelector("[data-testid=new-project-dialog]")!;
    const field = dialog.querySelector<HTMLInputElement>("input[type=text]")!;
    await act(async () => {
      dialog.querySelector<HTMLInputElement>("input[value=record-packet]")!.click();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, " School ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      button(dialog as HTMLElement, "Create project")!.click();
      await settle();
    });
    expect(fake.callsOf("createCaseProject").map((c) => c.args.slice(1, 3))).toEqual([["School", "record-packet"]]);

    const readOnly = await mountDesk(true);
    expect(off(button(readOnly.root.querySelector<HTMLElement>("[data-testid=case-projects]")!, "New project…"))).toBe(true);
  });

  it("disables every editing control of a read-only case but keeps paging, zoom and project switching", async () => {
    const { root, fake } = await mountDesk(true);
    for (const words of ["Apply Oskavel", "New folder", "Choose files"]) expect(off(button(root, words)), words).toBe(true);
    expect(off(root.querySelector<HTMLInputElement>("[data-testid=field-who]"))).toBe(true);
    expect(off(root.querySelector<HTMLInputElement>("[data-testid=case-name-field]"))).toBe(true);
    expect(off(root.querySelector<HTMLInputElement>("[data-testid=project-name]"))).toBe(true);
    // The document row opens its file and switching projects works; its drag and keyboard moves do not.
    expect(off(root.querySelector<HTMLButtonElement>("[data-testid=live-document-row]"))).toBe(false);
    expect(off(button(root, "Zoom in"))).toBe(false);
    const projects = [...root.querySelectorAll<HTMLButtonElement>("[data-testid=project-button]")];
    expect(projects.map(off)).toEqual([false, false]);
    await altDown(root.querySelector("[data-testid=live-document-row]")!);
    expect(fake.calls.map((c) => c.name)).not.toContain("saveProjectArrangement");
  });

  it("renames the project the name was typed for before a quick switch opens another", async () => {
    const { root, fake } = await mountDesk(false);
    fake.hold("renameProject");
    const field = root.querySelector<HTMLInputElement>("[data-testid=project-name]")!;
    await act(async () => {
      field.focus();
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(field, "Renamed p1");
      field.dispatchEvent(new Event("input", { bubbles: true }));
      // The click on the other project takes the focus away from the field first.
      field.blur();
      [...root.querySelectorAll<HTMLButtonElement>("[data-testid=project-button]")][1]!.click();
      await settle();
    });
    // While the rename is being saved, the switch waits.
    expect(fake.callsOf("setActiveProject")).toHaveLength(0);
    await act(async () => {
      (await fake.waiting("renameProject")).resolve();
      await settle();
    });
    const asked = fake.calls.filter((c) => c.name === "renameProject" || c.name === "setActiveProject").map((c) => [c.name, ...c.args]);
    expect(asked).toEqual([
      ["renameProject", "p1", "Renamed p1"],
      ["setActiveProject", "p2"],
    ]);
  });

  it.each([
    [false, "button"],
    [true, "status"],
  ])("a Bates number on the page moves only when the case can be changed (read-only %s: %s)", async (readOnly, role) => {
    const packet = { items: [{ id: "r1", kind: "source-pages" as const, sourceId: "d1", start: 1, end: 3 }], exportMode: "bates", workMode: "bates" };
    const { root } = await mountDesk(readOnly, packet);
    await act(async () => {
      root.querySelector<HTMLButtonElement>("[data-testid=live-document-row]")!.click();
      await settle();
    });
    const mark = root.querySelector("[data-testid=page-bates-mark]");
    expect(mark?.textContent).toContain("0001");
    expect(mark?.getAttribute("role")).toBe(role);
  });

  it("moves a document with Alt+Down when the case can be changed", async () => {
    const { root, fake } = await mountDesk(false);
    expect(root.querySelector("[data-testid=live-document-pages]")?.textContent).toBe("3 pgs");
    await altDown(root.querySelector("[data-testid=live-document-row]")!);
    expect(fake.calls.map((c) => c.name)).toContain("saveProjectArrangement");
  });
});
