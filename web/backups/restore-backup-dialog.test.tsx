// @vitest-environment happy-dom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { mountTestRoot, unmountTestRoot } from "@/frame/react-root.test-support";
import { RestoreBackupDialog } from "./restore-backup-dialog";

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  ({ container, root } = mountTestRoot());
});
afterEach(() => {
  unmountTestRoot({ container, root });
});

const listing = (path: string, found: boolean, pageCount = 3) => ({ path, createdAtIso: "2026-10-20T15:04:00.000Z", pageCount, found });
const button = (name: string) => [...container.querySelectorAll("button")].find((b) => b.textContent?.trim() === name)!;

describe("the backup choice", () => {
  it("says a single moved backup is gone, keeps Restore off and still offers another backup", () => {
    const onAnswer = vi.fn();
    act(() => root.render(<RestoreBackupDialog request={{ caseName: "Lee", backups: [listing("/b/1", false)] }} onAnswer={onAnswer} />));
    expect(container.textContent).toMatch(/The backup from .* has been moved or deleted\./);
    expect(button("Restore").disabled).toBe(true);
    act(() => button("Choose another backup…").click());
    expect(onAnswer).toHaveBeenCalledWith({ kind: "other" });
  });

  it("starts on the first found backup of several, with missing ones disabled", () => {
    const onAnswer = vi.fn();
    const backups = [listing("/b/1", false), listing("/b/2", true, 1), listing("/b/3", true)];
    act(() => root.render(<RestoreBackupDialog request={{ caseName: "Lee", backups }} onAnswer={onAnswer} />));
    const radios = [...container.querySelectorAll<HTMLInputElement>("input[type=radio]")];
    expect(radios.map((r) => [r.disabled, r.checked])).toEqual([[true, false], [false, true], [false, false]]);
    expect(container.textContent).toContain("1 page");
    expect(container.textContent).toContain("Moved or deleted");
    expect(document.activeElement?.textContent).toBe("Restore");
    act(() => radios[2]!.click());
    act(() => button("Restore").click());
    expect(onAnswer).toHaveBeenCalledWith({ kind: "backup", backup: backups[2] });
  });
});
