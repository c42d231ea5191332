// @vitest-environment happy-dom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { mountTestRoot, unmountTestRoot } from "./react-root.test-support";
import { UpdateNotice, UpdateStatusLine } from "./update-notice";
import {
  checkForUpdate,
  currentUpdateState,
  dismissUpdate,
  installFoundUpdate,
  resetUpdateStore,
  type UpdateInfo,
} from "./update-store";

const release: UpdateInfo = { version: "1.1.0", currentVersion: "1.0.0", notes: null };
const invoke = vi.fn();

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  resetUpdateStore();
  invoke.mockReset();
  window.__TESSIVANE__ = { invoke, listen: () => 0, unlisten: () => undefined };
  ({ container, root } = mountTestRoot());
});
afterEach(() => {
  unmountTestRoot({ container, root });
  delete window.__TESSIVANE__;
  vi.useRealTimers();
});

function answers(...replies: (unknown | Error)[]) {
  for (const reply of replies) {
    if (reply instanceof Error) invoke.mockRejectedValueOnce(reply);
    else invoke.mockResolvedValueOnce(reply);
  }
}

const render = () =>
  act(() =>
    root.render(
      <>
        <UpdateNotice />
        <UpdateStatusLine />
      </>,
    ),
  );
const text = (selector: string) => container.querySelector(selector)?.textContent ?? null;

describe("the update store", () => {
  it("an automatic check skips a dismissed version; a manual one shows it and forgets the dismissal", async () => {
    answers(release, release, release, release);
    await checkForUpdate();
    dismissUpdate(release);
    await checkForUpdate();
    expect(currentUpdateState()).toEqual({ step: "idle" });
    await checkForUpdate(true);
    expect(currentUpdateState()).toEqual({ step: "available", update: release });
    dismissUpdate();
    await checkForUpdate();
    expect(currentUpdateState()).toEqual({ step: "available", update: release });
  });

  it("a check asked for while one runs does nothing", async () => {
    let finish: (value: unknown) => void = () => undefined;
    invoke.mockReturnValueOnce(new Promise((ok) => (finish = ok)));
    const automatic = checkForUpdate();
    await checkForUpdate(true);
    expect(invoke).toHaveBeenCalledTimes(1);
    finish(null);
    await automatic;
    expect(currentUpdateState()).toEqual({ step: "current", manual: false });
  });

  it.each([
    [true, { step: "failed", message: "Tessivane could not check for updates just now. It will try again later.", update: null }],
    [false, { step: "idle" }],
  ])("a failed check (manual %s)", async (manual, state) => {
    answers(new Error("Tessivane could not check for updates just now. It will try again later."));
    await checkForUpdate(manual);
    expect(currentUpdateState()).toEqual(state);
  });

  it("an installed release stops further checks", async () => {
    answers(release, null);
    await checkForUpdate();
    await installFoundUpdate(release);
    expect(currentUpdateState()).toEqual({ step: "installed", update: release });
    await checkForUpdate(true);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["tvn_update_check", "tvn_update_install"]);
  });

  it("does nothing outside the desktop shell", async () => {
    delete window.__TESSIVANE__;
    await checkForUpdate(true);
    expect(currentUpdateState()).toEqual({ step: "idle" });
  });
});

describe("the update notice and status line", () => {
  it("offers a release without a notes span when it has no notes, with them when it has", async () => {
    render();
    answers(release);
    await act(() => checkForUpdate());
    expect(text("[data-testid=update-notice] strong")).toBe("Tessivane 1.1.0 is ready to install.");
    expect(container.querySelector(".update-notice__notes")).toBeNull();
    answers({ ...release, notes: "Faster packets." });
    await act(() => checkForUpdate(true));
    expect(text(".update-notice__notes")).toBe(" Faster packets.");
    expect(text("[data-testid=update-status]")).toBe(
      "Tessivane 1.1.0 is ready. Install it from the notice at the top of the window.",
    );
  });

  it("a failed install shows the shell's sentence as an alert with only Not now", async () => {
    render();
    answers(release, new Error("The update could not be installed, so this copy of Tessivane is unchanged. Try again later."));
    await act(() => checkForUpdate());
    await act(async () => {
      (container.querySelector("[data-testid=update-install]") as HTMLButtonElement).click();
    });
    const notice = container.querySelector("[data-testid=update-notice]")!;
    expect(notice.getAttribute("role")).toBe("alert");
    expect(notice.textContent).toContain("The update could not be installed");
    expect([...notice.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Not now"]);
    expect(container.querySelector("[data-testid=update-status]")).toBeNull();
  });

  it("Later hides the installed notice while the status line still tells of the install", async () => {
    render();
    answers(release, null);
    await act(() => checkForUpdate());
    await act(() => installFoundUpdate(release));
    expect(text("[data-testid=update-notice] strong")).toBe("Tessivane 1.1.0 is installed.");
    act(() => (container.querySelector("[data-testid=update-later]") as HTMLButtonElement).click());
    expect(container.querySelector("[data-testid=update-notice]")).toBeNull();
    expect(text("[data-testid=update-status]")).toBe(
      "Tessivane 1.1.0 is installed. It takes over at Tessivane's next start.",
    );
  });

  it("a refused restart tells its sentence in the installed notice, and Restart now tries again", async () => {
    render();
    answers(release, null, new Error("Tessivane could not reach its case storage."));
    await act(() => checkForUpdate());
    await act(() => installFoundUpdate(release));
    await act(async () => (container.querySelector("[data-testid=update-restart]") as HTMLButtonElement).click());
    const notice = container.querySelector("[data-testid=update-notice]")!;
    expect(invoke.mock.calls.at(-1)?.[0]).toBe("tvn_restart");
    expect(notice.getAttribute("role")).toBe("alert");
    expect(text("[data-testid=update-restart-problem]")).toBe(" Tessivane could not reach its case storage.");
    expect([...notice.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Restart now", "Later"]);

    invoke.mockReturnValueOnce(new Promise(() => undefined));
    await act(async () => (container.querySelector("[data-testid=update-restart]") as HTMLButtonElement).click());
    expect(container.querySelector("[data-testid=update-restart-problem]")).toBeNull();
    expect(notice.getAttribute("role")).toBe("status");
  });

  it("the status line tells of a manual check only", async () => {
    render();
    answers(null, null);
    await act(() => checkForUpdate());
    expect(container.querySelector("[data-testid=update-status]")).toBeNull();
    await act(() => checkForUpdate(true));
    expect(text("[data-testid=update-status]")).toBe("Tessivane is up to date.");
  });

  it("checks 5 seconds after it is drawn and then daily, and stops when it goes", async () => {
    vi.useFakeTimers();
    invoke.mockResolvedValue(null);
    render();
    await act(() => vi.advanceTimersByTimeAsync(4_999));
    expect(invoke).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(invoke).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(86_400_000));
    expect(invoke).toHaveBeenCalledTimes(2);
    act(() => root.render(null));
    await act(() => vi.advanceTimersByTimeAsync(86_400_000));
    expect(invoke).toHaveBeenCalledTimes(2);
  });
});
