/** A React root in a fresh element of the test page, for component tests that render and click. */

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

// React checks this flag before it lets act() flush updates.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface TestRoot {
  container: HTMLDivElement;
  root: Root;
}

export function mountTestRoot(): TestRoot {
  const container = document.createElement("div");
  document.body.appendChild(container);
  return { container, root: createRoot(container) };
}

export function unmountTestRoot({ container, root }: TestRoot): void {
  act(() => root.unmount());
  container.remove();
}
