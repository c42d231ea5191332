"use client";

/**
 * The form that names a new case, says how it keeps the user's files and where its folder goes.
 * The caller creates the case; when the shell refuses the chosen place, the form asks for another
 * folder and submits again with it.
 */

import { useState, type FormEvent } from "react";

import { errorText } from "@/engine";
import {
  Button,
  Label,
  friendlyPath,
  refusedFolder as refusedFolderOf,
  shellBridge,
  type CaseSetupFormInputs,
  type GateCaseSetupAnswer,
} from "@/frame";

// The gate shows this form in the frame, so the frame owns its inputs and its answer.
export type CaseSetupSettings = GateCaseSetupAnswer;
export type CaseSetupFormProps = CaseSetupFormInputs;

const SYNC_PLACES: [string[], string][] = [
  [["/library/mobile documents/"], "iCloud Drive"],
  [["/library/cloudstorage/googledrive", "/google drive/"], "Google Drive"],
  [["/library/cloudstorage/dropbox", "/dropbox/"], "Dropbox"],
  [["/library/cloudstorage/onedrive", "/onedrive"], "OneDrive"],
  [["/library/cloudstorage/box"], "Box"],
];

/** The sync service a chosen folder lies in, judged from its path alone. */
export function syncServiceOfPath(path: string): string | null {
  const lower = path.toLowerCase();
  for (const [marks, service] of SYNC_PLACES) if (marks.some((mark) => lower.includes(mark))) return service;
  return null;
}

/** "/Users/{name}" (or "/home/{name}") at the start of a path, or null. */
export function homePartOf(path: string): string | null {
  return /^\/(?:Users|home)\/[^/]+/.exec(path)?.[0] ?? null;
}

export function CaseSetupForm(props: CaseSetupFormProps) {
  const { heading, intro, casesRoot, casesRootSyncService, submitLabel, onSubmit, onCancel } = props;
  const [name, setName] = useState(props.suggestedName === "Untitled project" ? "" : props.suggestedName);
  const [storageMode, setStorageMode] = useState<"copy" | "linked">(props.lastStorageMode === "linked" ? "linked" : "copy");
  const [chosen, setChosen] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [refused, setRefused] = useState<string | null>(props.refusedFolder ?? null);

  const place = chosen ?? casesRoot;
  const service = chosen ? syncServiceOfPath(chosen) : casesRootSyncService;

  async function submit(folder: string | null) {
    const trimmed = name.trim();
    if (!trimmed) {
      setError("Enter a case name.");
      return;
    }
    setCreating(true);
    setError(null);
    try {
      await onSubmit({ name: trimmed, storageMode, parentDir: folder });
      setRefused(null);
    } catch (failure) {
      const folderRefused = refusedFolderOf(failure);
      if (folderRefused !== null) setRefused(folderRefused);
      else setError(errorText(failure, "The case could not be created."));
    } finally {
      setCreating(false);
    }
  }

  async function change() {
    try {
      const folder = await shellBridge().chooseFolder("Choose where to keep this case", place);
      if (folder) {
        setChosen(folder);
        setRefused(null);
      }
    } catch (failure) {
      setError(errorText(failure, "That folder could not be chosen."));
    }
  }

  async function chooseAfterRefusal() {
    try {
      const folder = await shellBridge().chooseFolder("Where do you want to keep this case?", homePartOf(place));
      if (!folder) return;
      setChosen(folder);
      await submit(folder);
    } catch (failure) {
      setError(errorText(failure, "That folder could not be chosen."));
    }
  }

  const onForm = (event: FormEvent) => {
    event.preventDefault();
    void submit(chosen);
  };

  return (
    <form className="case-setup" data-testid="case-setup-form" onSubmit={onForm}>
      <h2 className="desktop-gate__heading">{heading}</h2>
      {intro && <p className="desktop-gate__text">{intro}</p>}
      <div className="case-setup__field">
        <Label htmlFor="case-setup-name">Case name</Label>
        <input
          id="case-setup-name"
          data-testid="case-setup-name"
          className="case-setup__input"
          maxLength={80}
          autoFocus
          placeholder="For example: Smith v. Jones"
          value={name}
          onChange={(event) => {
            setName(event.target.value);
            setError(null);
          }}
        />
      </div>
      <fieldset className="case-setup__choices">
        <legend>Your documents</legend>
        <label className="case-setup__choice">
          <input
            type="radio"
            name="case-setup-storage"
            data-testid="case-setup-copy"
            checked={storageMode === "copy"}
            onChange={() => setStorageMode("copy")}
          />
          <span>
            <strong>Keep a protected copy in the case</strong> (recommended)
            <span className="case-setup__note">
              Tessivane copies each file into the case folder. The case still works if the files on your computer are moved
              or deleted. Uses more disk space.
            </span>
          </span>
        </label>
        <label className="case-setup__choice">
          <input
            type="radio"
            name="case-setup-storage"
            data-testid="case-setup-linked"
            checked={storageMode === "linked"}
            onChange={() => setStorageMode("linked")}
          />
          <span>
            <strong>Work directly from my folders</strong>
            <span className="case-setup__note">
              Tessivane remembers where each file is and checks it each time. A moved or changed file is flagged in red and
              never used in its place. You can switch this case to copies later with one click.
            </span>
          </span>
        </label>
        <p className="case-setup__note">Either way, your originals are never changed.</p>
      </fieldset>
      <div className="case-setup__place">
        <span>Saved in</span> <strong data-testid="case-setup-place">{friendlyPath(place)}</strong>{" "}
        <Button type="button" variant="outline" size="sm" disabled={creating} onClick={() => void change()} data-testid="case-setup-change">
          Change…
        </Button>
      </div>
      {service && (
        <p className="case-setup__note" data-testid="case-setup-sync">
          {`This place is kept in step by ${service}. That works, with one rule: open the case on one computer at a time, like checking a file out of a tessivane. Tessivane marks the case as open on this computer while you use it.`}
        </p>
      )}
      {refused !== null && (
        <div role="alert" className="case-setup__refused" data-testid="case-setup-refused">
          <strong>Where do you want to keep this case?</strong>
          <p>{`Tessivane was not given access to ${friendlyPath(refused)}, so nothing was saved there. Choose a folder for the case, such as one on your Desktop.`}</p>
          <Button type="button" disabled={creating} onClick={() => void chooseAfterRefusal()} data-testid="case-setup-choose">
            Choose folder…
          </Button>
        </div>
      )}
      {error && (
        <p role="alert" className="case-setup__error" data-testid="case-setup-error">
          {error}
        </p>
      )}
      <div className="desktop-gate__actions">
        {onCancel && (
          <Button type="button" variant="outline" disabled={creating} onClick={onCancel} data-testid="case-setup-cancel">
            Cancel
          </Button>
        )}
        <Button type="submit" disabled={creating} data-testid="case-setup-submit">
          {creating ? "Creating…" : submitLabel}
        </Button>
      </div>
    </form>
  );
}
