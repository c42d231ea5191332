// @vitest-environment happy-dom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { mountTestRoot, unmountTestRoot } from "./react-root.test-support";
import { DesktopCaseContext, type DesktopCaseContextValue } from "./desktop-case";
import { ConfirmDialog, ModalDialog } from "./modal-dialog";
import { ReadOnlyFence } from "./read-only";
import { WelcomeNotice } from "./welcome-notice";

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  ({ container, root } = mountTestRoot());
});
afterEach(() => {
  unmountTestRoot({ container, root });
});

function render(node: React.ReactNode) {
  act(() => root.render(node));
}

const dialog = () => container.querySelector("dialog") as HTMLDialogElement;
const escape = () => act(() => void dialog().dispatchEvent(new Event("cancel", { cancelable: true })));
function clickAt(target: Element, pressedOn: Element = target) {
  act(() => {
    pressedOn.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    target.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
}

describe("ModalDialog", () => {
  it("a non-dismissible dialog stays open after Escape and a click on its backdrop", () => {
    const onClose = vi.fn();
    render(
      <ModalDialog open title="Wait" onClose={onClose} dismissible={false}>
        <p>text</p>
      </ModalDialog>,
    );
    escape();
    clickAt(dialog());
    expect(onClose).not.toHaveBeenCalled();
    expect(dialog().open).toBe(true);
  });

  it("a dismissible dialog closes from its backdrop only when the press began there", () => {
    const onClose = vi.fn();
    render(
      <ModalDialog open title="Saved" onClose={onClose}>
        <p>text</p>
      </ModalDialog>,
    );
    const sheet = container.querySelector(".modal-dialog__sheet")!;
    clickAt(dialog(), sheet); // a drag from inside the sheet
    expect(onClose).not.toHaveBeenCalled();
    clickAt(dialog());
    expect(onClose).toHaveBeenCalledTimes(1);
    escape();
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("holds nothing while closed", () => {
    render(<ModalDialog open={false} title="Saved" onClose={() => undefined} testId="x" />);
    expect(dialog().open).toBe(false);
    expect(dialog().childElementCount).toBe(0);
  });
});

describe("ConfirmDialog", () => {
  it("a notice shows only its confirm button, focuses it, and Escape answers false", () => {
    const answers: unknown[] = [];
    render(
      <ConfirmDialog
        request={{ title: "Done", message: "It is saved.", confirmLabel: "OK", noticeOnly: true }}
        onAnswer={(a) => answers.push(a)}
      />,
    );
    const buttons = [...container.querySelectorAll("button")].map((b) => b.dataset.testid);
    expect(buttons).toEqual(["confirm-dialog-confirm"]);
    expect(document.activeElement?.getAttribute("data-testid")).toBe("confirm-dialog-confirm");
    escape();
    expect(answers).toEqual([false]);
  });

  it("orders cancel, alternate and a destructive confirm, each with its answer", () => {
    const answers: unknown[] = [];
    render(
      <ConfirmDialog
        request={{ title: "Quit?", message: "m", confirmLabel: "Quit", alternateLabel: "Later", destructive: true }}
        onAnswer={(a) => answers.push(a)}
      />,
    );
    const buttons = [...container.querySelectorAll("button")];
    expect(buttons.map((b) => b.textContent)).toEqual(["Cancel", "Later", "Quit"]);
    expect(buttons[2]!.className).toContain("modal-dialog__danger");
    expect(document.activeElement).toBe(buttons[0]);
    for (const b of buttons) act(() => b.click());
    expect(answers).toEqual([false, "alternate", true]);
  });
});

describe("ReadOnlyFence", () => {
  const context = (readOnly: boolean): DesktopCaseContextValue => ({
    info: null,
    problems: [],
    exportNotices: [],
    computerName: "",
    backupsRoot: "",
    access: { readOnly, heldBy: null },
  });

  it("adds no element around a writable case's form", () => {
    render(
      <DesktopCaseContext.Provider value={context(false)}>
        <ReadOnlyFence>
          <form />
        </ReadOnlyFence>
      </DesktopCaseContext.Provider>,
    );
    expect(container.innerHTML).toBe("<form></form>");
  });

  it("disables every control inside while the case is read-only here", () => {
    render(
      <DesktopCaseContext.Provider value={context(true)}>
        <ReadOnlyFence>
          <input />
        </ReadOnlyFence>
      </DesktopCaseContext.Provider>,
    );
    const fence = container.querySelector("fieldset")!;
    expect(fence.disabled).toBe(true);
    expect(fence.dataset.testid).toBe("read-only-fence");
  });
});

describe("WelcomeNotice", () => {
  it("never opens in a browser, even with empty local storage", () => {
    localStorage.clear();
    render(<WelcomeNotice />);
    expect(dialog().open).toBe(false);
  });
});
