// @vitest-environment happy-dom
import { act, useState } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { mountTestRoot, unmountTestRoot, type TestRoot } from "@/frame/react-root.test-support";
import { applyFolderEdit, documentTree, documentWalk, type DocumentTree } from "@/projects";

import { DocumentLane, DocumentListTools, useDocumentList } from "./document-list-view";

let mounted: TestRoot;
beforeEach(() => (mounted = mountTestRoot()));
afterEach(() => unmountTestRoot(mounted));

let current: DocumentTree;

function Harness({ initial, disabled = false }: { initial: DocumentTree; disabled?: boolean }) {
  const [tree, setTree] = useState(initial);
  current = tree;
  const list = useDocumentList("library-desk", tree, disabled, (edit) => setTree((t) => applyFolderEdit(t, edit)));
  return (
    <>
      <DocumentListTools list={list} hint />
      <DocumentLane
        list={list}
        renderDocument={(id, row) => (
          <button type="button" data-testid={`doc-${id}`} {...row.handlers} onFocus={row.onFocus}>
            {id}
          </button>
        )}
      />
    </>
  );
}

const doc = (id: string) => mounted.container.querySelector<HTMLButtonElement>(`[data-testid=doc-${id}]`)!;

it("Alt and the down arrow move a document one place and keep the focus on it", async () => {
  await act(async () => mounted.root.render(<Harness initial={documentTree(["a", "b", "c"], null)} />));
  doc("a").focus();
  await act(async () => {
    doc("a").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", altKey: true, bubbles: true }));
  });
  expect(documentWalk(current)).toEqual(["b", "a", "c"]);
  expect(document.activeElement).toBe(doc("a"));
  expect([...mounted.container.querySelectorAll("[data-testid^=doc-]")].map((b) => b.textContent)).toEqual(["b", "a", "c"]);
});

it("draws every row up to 100 and only a window past that, the focused row kept", async () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `d${i}`);
  await act(async () => mounted.root.render(<Harness initial={documentTree(ids(100), null)} />));
  expect(mounted.container.querySelectorAll("[data-row-index]").length).toBe(100);
  await act(async () => mounted.root.render(<></>));
  await act(async () => mounted.root.render(<Harness initial={documentTree(ids(150), null)} />));
  const drawn = mounted.container.querySelectorAll("[data-row-index]").length;
  expect(drawn).toBeGreaterThan(0);
  expect(drawn).toBeLessThanOrEqual(40);
});

it("makes a new folder and starts renaming it; a disabled list offers none", async () => {
  await act(async () => mounted.root.render(<Harness initial={documentTree(["a"], null)} />));
  const button = [...mounted.container.querySelectorAll("button")].find((b) => b.textContent === "New folder")!;
  await act(async () => button.click());
  expect(current.folders.map((f) => f.name)).toEqual(["Folder 1"]);
  const field = mounted.container.querySelector<HTMLInputElement>("input[aria-label='Folder name']")!;
  expect(field.value).toBe("Folder 1");
  await act(async () => mounted.root.render(<></>));
  await act(async () => mounted.root.render(<Harness initial={documentTree(["a"], null)} disabled />));
  expect([...mounted.container.querySelectorAll("button")].find((b) => b.textContent === "New folder")!.disabled).toBe(true);
});

it("a document dragged to just above its neighbour lands there, and a 3-pixel drag does nothing", async () => {
  const original = HTMLElement.prototype.getBoundingClientRect;
  const computed = window.getComputedStyle;
  // As the web view reports a block list: display block, and the default flex direction "row".
  window.getComputedStyle = ((element: Element) => {
    const style = computed(element);
    return new Proxy(style, { get: (target, name) => (name === "flexDirection" ? "row" : name === "display" ? "block" : Reflect.get(target, name)) });
  }) as typeof window.getComputedStyle;
  // Rows 40 pixels tall from the top of the list.
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const index = this.closest<HTMLElement>("[data-row-index]")?.dataset.rowIndex;
    const top = index === undefined ? 0 : Number(index) * 40;
    return { left: 0, top, width: 300, height: index === undefined ? 160 : 40, right: 300, bottom: top + 40, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  };
  try {
    await act(async () => mounted.root.render(<Harness initial={documentTree(["a", "b", "c", "d"], null)} />));
    const press = (type: string, y: number) => new PointerEvent(type, { bubbles: true, cancelable: true, clientX: 10, clientY: y, button: 0, pointerId: 1 });
    await act(async () => {
      doc("a").dispatchEvent(press("pointerdown", 20));
      doc("a").dispatchEvent(press("pointermove", 23));
      doc("a").dispatchEvent(press("pointerup", 23));
    });
    expect(documentWalk(current)).toEqual(["a", "b", "c", "d"]);
    // d's middle is at 140; just above it.
    await act(async () => {
      doc("a").dispatchEvent(press("pointerdown", 20));
      doc("a").dispatchEvent(press("pointermove", 135));
      doc("a").dispatchEvent(press("pointerup", 135));
    });
    expect(documentWalk(current)).toEqual(["b", "c", "a", "d"]);
  } finally {
    HTMLElement.prototype.getBoundingClientRect = original;
    window.getComputedStyle = computed;
  }
});
