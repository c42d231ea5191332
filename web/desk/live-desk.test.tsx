// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { DesktopCaseContext, type DesktopCaseContextValue } from "@/frame";
import { applyFolderEdit, type DocumentTree, type FolderEdit } from "@/projects";
import { mountTestRoot, unmountTestRoot, type TestRoot } from "@/frame/react-root.test-support";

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

async function mountDesk(readOnly: boolean) {
  const projects = [
    { id: "p1", name: "Project p1", archived: false, type: "general" },
    { id: "p2", name: "Project p2", archived: false, type: "general" },
  ];
  const source = { id: "d1", fileName: "letter.pdf", importedAtIso: "", status: "ready" as const, original: null, pageCount: 3, printable: { kind: "pdf" as const, fileName: "letter.pdf", origin: "pdf" as const, pdf: { bytes: new Uint8Array([1]), pageCount: 3 } } };
  const second = { ...source, id: "d2", fileName: "notes.pdf" };
  const fake = fakeService({ p1: snapshotOf("p1", { projects, sources: [source, second] }), p2: snapshotOf("p2", { projects }) }, "p1");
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

  it("moves a document with Alt+Down when the case can be changed", async () => {
    const { root, fake } = await mountDesk(false);
    expect(root.querySelector("[data-testid=live-document-pages]")?.textContent).toBe("3 pgs");
    await altDown(root.querySelector("[data-testid=live-document-row]")!);
    expect(fake.calls.map((c) => c.name)).toContain("saveProjectArrangement");
  });
});
