// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CaseSetupForm, homePartOf, syncServiceOfPath, type CaseSetupFormProps } from "./case-setup-form";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let folderAnswers: (string | null)[];
let folderWindows: unknown[];

beforeEach(() => {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  folderAnswers = [];
  folderWindows = [];
  window.__TESSIVANE__ = {
    invoke: async (command: string, args?: unknown) => {
      if (command !== "tvn_choose_folder") return null;
      folderWindows.push(args);
      return folderAnswers.shift() ?? null;
    },
    listen: () => 0,
    unlisten: () => undefined,
  };
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  delete window.__TESSIVANE__;
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const q = <T extends Element>(selector: string) => container.querySelector(selector) as T;

function render(props: Partial<CaseSetupFormProps>) {
  const onSubmit = props.onSubmit ?? vi.fn(async () => undefined);
  act(() =>
    root.render(
      <CaseSetupForm
        heading="New case"
        suggestedName=""
        casesRoot="/Users/jo/Documents/Calvenmark Tessivane"
        casesRootSyncService={null}
        submitLabel="Create case"
        {...props}
        onSubmit={onSubmit}
      />,
    ),
  );
  return onSubmit;
}

function typeName(value: string) {
  const input = q<HTMLInputElement>("[data-testid=case-setup-name]");
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function submit() {
  await act(async () => q<HTMLFormElement>("form").requestSubmit());
  await settle();
}

describe("the case setup form", () => {
  it("refuses a blank name and sends the trimmed name with the storage mode", async () => {
    const onSubmit = render({ suggestedName: "Untitled project", lastStorageMode: "linked" });
    expect(q<HTMLInputElement>("[data-testid=case-setup-name]").value).toBe("");
    expect(q<HTMLInputElement>("[data-testid=case-setup-linked]").checked).toBe(true);
    expect(container.querySelector("[data-testid=case-setup-cancel]")).toBeNull();
    typeName("   ");
    await submit();
    expect(q("[data-testid=case-setup-error]").textContent).toBe("Enter a case name.");
    expect(onSubmit).not.toHaveBeenCalled();
    typeName("  Smith v. Jones ");
    expect(container.querySelector("[data-testid=case-setup-error]")).toBeNull();
    await submit();
    expect(onSubmit).toHaveBeenCalledWith({ name: "Smith v. Jones", storageMode: "linked", parentDir: null });
  });

  it("shows a failure in red, with a fallback for one without words", async () => {
    let reason: unknown = new Error("That name is taken.");
    render({ suggestedName: "Ames", onSubmit: async () => Promise.reject(reason) });
    await submit();
    expect(q("[data-testid=case-setup-error]").textContent).toBe("That name is taken.");
    reason = new Error("");
    await submit();
    expect(q("[data-testid=case-setup-error]").textContent).toBe("The case could not be created.");
    expect(q("[data-testid=case-setup-submit]").textContent).toBe("Create case");
  });

  it("asks for another folder after a refusal and submits at once with the one chosen", async () => {
    const onSubmit = vi.fn(async (settings: { parentDir: string | null }) => {
      if (settings.parentDir === null) throw new Error("folder-not-allowed:/Users/jo/Documents/Calvenmark Tessivane");
    });
    render({ suggestedName: "Ames", onSubmit });
    await submit();
    expect(q("[data-testid=case-setup-refused] p").textContent).toBe(
      "Tessivane was not given access to Documents › Calvenmark Tessivane, so nothing was saved there. Choose a folder for the case, such as one on your Desktop.",
    );
    folderAnswers = ["/Users/jo/Dropbox/Cases"];
    await act(async () => q<HTMLButtonElement>("[data-testid=case-setup-choose]").click());
    await settle();
    expect(folderWindows).toEqual([{ title: "Where do you want to keep this case?", startIn: "/Users/jo" }]);
    expect(onSubmit).toHaveBeenLastCalledWith({ name: "Ames", storageMode: "copy", parentDir: "/Users/jo/Dropbox/Cases" });
    expect(container.querySelector("[data-testid=case-setup-refused]")).toBeNull();
    expect(q("[data-testid=case-setup-place]").textContent).toBe("Dropbox › Cases");
    expect(q("[data-testid=case-setup-sync]").textContent).toMatch(/^This place is kept in step by Dropbox\./);
  });

  it("changes the place through the folder window, starting where the case would go", async () => {
    render({ casesRootSyncService: "iCloud Drive" });
    expect(q("[data-testid=case-setup-sync]").textContent).toMatch(/^This place is kept in step by iCloud Drive\./);
    folderAnswers = ["/Users/jo/Desktop/Cases"];
    await act(async () => q<HTMLButtonElement>("[data-testid=case-setup-change]").click());
    await settle();
    expect(folderWindows).toEqual([{ title: "Choose where to keep this case", startIn: "/Users/jo/Documents/Calvenmark Tessivane" }]);
    expect(q("[data-testid=case-setup-place]").textContent).toBe("Desktop › Cases");
    expect(container.querySelector("[data-testid=case-setup-sync]")).toBeNull();
  });

  it.each([
    ["/Users/jo/Library/Mobile Documents/com~apple~CloudDocs/Cases", "iCloud Drive"],
    ["/Users/jo/Library/CloudStorage/GoogleDrive-jo@example.com/Cases", "Google Drive"],
    ["/Users/jo/Google Drive/Cases", "Google Drive"],
    ["/Users/jo/Library/CloudStorage/Dropbox/Cases", "Dropbox"],
    ["/Users/jo/OneDrive - Firm/Cases", "OneDrive"],
    ["/Users/jo/Library/CloudStorage/Box-Box/Cases", "Box"],
    ["/Users/jo/Documents/Cases", null],
  ])("finds the sync service of %s", (path, service) => {
    expect(syncServiceOfPath(path)).toBe(service);
  });

  it("takes the home folder part of a place", () => {
    expect(homePartOf("/Users/jo/Documents")).toBe("/Users/jo");
    expect(homePartOf("/Volumes/Cases")).toBeNull();
  });
});
