"use client";

import { useSyncExternalStore } from "react";

import { ModalDialog } from "./modal-dialog";
import { friendlyPath, parentOfPath } from "./paths";
import { closeSaveNotice, currentSaveNotice, saveThroughMac, subscribeSaveNotice } from "./save-notice";
import { shellBridge } from "./shell-bridge";
import { Button } from "./ui/button";

export function SavedFileNotice() {
  const notice = useSyncExternalStore(subscribeSaveNotice, currentSaveNotice, () => null);
  if (!notice) return null;

  if (notice.kind === "saved") {
    const show = () => {
      closeSaveNotice();
      shellBridge()
        .reveal(notice.caseId ? { caseId: notice.caseId, path: notice.path } : { path: notice.path })
        .catch(() => undefined);
    };
    return (
      <ModalDialog open title="Saved" testId="saved-file-notice" onClose={closeSaveNotice} initialFocusSelector="[data-testid=saved-file-show]">
        <p className="mt-3">
          <strong data-testid="saved-file-name">{notice.name}</strong> {notice.several ? "are" : "is"} saved in{" "}
          <span data-testid="saved-file-folder">{friendlyPath(parentOfPath(notice.path))}</span>.
        </p>
        <div className="mt-6 flex justify-end gap-2">
          <Button variant="outline" onClick={closeSaveNotice}>
            Done
          </Button>
          <Button data-testid="saved-file-show" onClick={show}>
            Show in Finder
          </Button>
        </div>
      </ModalDialog>
    );
  }

  if (notice.kind === "refused") {
    return (
      <ModalDialog open title="Where do you want to save it?" testId="saved-file-refused" onClose={closeSaveNotice}>
        <p className="mt-3">
          {`Tessivane was not given access to ${friendlyPath(notice.folder)}, so nothing was saved there. Choose another place for `}
          <strong>{notice.name}</strong>.
        </p>
        <div className="mt-6 flex justify-end gap-2">
          <Button variant="outline" onClick={closeSaveNotice}>
            Cancel
          </Button>
          <Button
            data-testid="saved-file-choose"
            onClick={() => {
              closeSaveNotice();
              void saveThroughMac(notice.bytes, notice.name, notice.startIn);
            }}
          >
            Choose a place…
          </Button>
        </div>
      </ModalDialog>
    );
  }

  return (
    <ModalDialog open title="Not saved" testId="saved-file-failed" onClose={closeSaveNotice}>
      <p className="mt-3">{notice.message}</p>
      <div className="mt-6 flex justify-end">
        <Button onClick={closeSaveNotice}>OK</Button>
      </div>
    </ModalDialog>
  );
}
