"use client";

/**
 * Bringing files in: the drop zone with its Choose files button, the page-wide drop overlay, the
 * desk's status alerts and the notice of files that could not be read.
 */

import { useEffect, useRef, useState, type DragEvent } from "react";
import { FileImage, FileText, Upload } from "lucide-react";

import { acceptAttribute } from "@/engine";
import { Alert, AlertDescription, AlertTitle, Button, cn, desktopStorageAvailable, shellBridge } from "@/frame";

import { incomingOfRead, isFileDrag, pageDrop, pickDesktopFiles, setCopyDropEffect, type DropData } from "./file-picking";
import type { IncomingFile } from "./intake-actions";

export interface FileDropProps {
  fileName?: string | null;
  fileKind?: "pdf" | "image" | null;
  disabled?: boolean;
  batesProject?: boolean;
  onFiles: (files: IncomingFile[]) => void;
  onEmptyDrop: (message: string) => void;
  onClear?: () => void;
  onDragActive?: (active: boolean) => void;
  compact?: boolean;
  note?: string;
}

function emptyText(compact: boolean, bates: boolean): string {
  if (compact && bates) return "PNG, JPG, WebP, HEIC, PDF, Markdown, text, Word, or a saved .eml. Dropped files join the packet in import order.";
  if (compact) return "PNG, JPG, WebP, HEIC, PDF, Markdown, text, Word, or a saved .eml. Drop several at once. Importing does not stamp or export.";
  if (bates)
    return "PNG, JPG, WebP, HEIC, PDF, Markdown, text, Word (.docx), or a saved .eml. Dropped files join the packet in import order. Reorder that list, preview Bates numbers, then generate. Choosing specific pages is optional. For email with pictures, print the message to PDF in your mail app, check the pictures, then drop the PDF.";
  return "PNG, JPG, WebP, HEIC, PDF, Markdown, text, Word (.docx), or a saved .eml. Drop many files at once, then add another batch to this project. Importing does not stamp or export. For email with pictures, print the message to PDF in your mail app, check the pictures, then drop the PDF. Use .eml for text-heavy saves. JPEG and PNG pictures stored inside an .eml can also print; remote pictures are never fetched. Dragging directly from Apple Mail, Outlook, or Gmail often does not work. Save the file first, then drop it here or use Choose files.";
}

function openFileText(bates: boolean): string {
  return bates
    ? "This file is open as a working copy. The packet list below is what gets Bates numbers. Delete it to unload this copy. The project copy stays in Incoming files."
    : "This file is open for stamping. Delete it to unload the working copy. The project copy stays in Incoming files. Choose more files to add another batch.";
}

export function FileDrop({ fileName, fileKind, disabled = false, batesProject = false, onFiles, onEmptyDrop, onClear, onDragActive, compact = false, note }: FileDropProps) {
  const chooser = useRef<HTMLInputElement>(null);
  const zone = useRef<HTMLElement>(null);
  const [active, setActive] = useState(false);

  const activate = (on: boolean) => {
    setActive(on);
    onDragActive?.(on);
  };

  const choose = async () => {
    if (disabled) return;
    if (desktopStorageAvailable()) {
      try {
        const picked = await pickDesktopFiles(shellBridge());
        if (picked.files.length > 0 || picked.skipped.length > 0) onFiles(incomingOfRead(picked));
        return;
      } catch {
        // The shell's window could not be shown: the browser's chooser stands in.
      }
    }
    chooser.current?.click();
  };

  const onDragOver = (event: DragEvent<HTMLElement>) => {
    const data = event.dataTransfer as unknown as DropData;
    if (!isFileDrag(data) && !(event.dataTransfer?.files?.length > 0)) return;
    event.preventDefault();
    setCopyDropEffect(data);
    if (!active) activate(true);
  };

  const onDrop = async (event: DragEvent<HTMLElement>) => {
    event.preventDefault();
    event.stopPropagation();
    activate(false);
    if (disabled) return;
    const outcome = await pageDrop(event.dataTransfer as unknown as DropData, desktopStorageAvailable());
    if (outcome.kind === "files") onFiles(outcome.files);
    else if (outcome.kind === "empty") onEmptyDrop(outcome.message);
  };

  const Icon = fileName ? (fileKind === "image" ? FileImage : FileText) : Upload;
  const title = fileName ? fileName : batesProject ? "Drop files to number them" : "Drop photos, PDFs, or documents";
  const text = fileName ? (note ?? openFileText(batesProject)) : emptyText(compact, batesProject);

  return (
    <section
      ref={zone}
      aria-label="Drop or choose photos, PDFs, or documents"
      className={cn(
        "file-drop flex items-start gap-3 rounded border-2 border-dashed border-border bg-card text-sm",
        compact ? "file-drop--compact p-3" : "p-4",
        active && "file-drop--active border-teal bg-secondary",
      )}
      data-testid="file-drop"
      data-active={active || undefined}
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDragLeave={(event) => {
        if (event.relatedTarget instanceof Node && zone.current?.contains(event.relatedTarget)) return;
        activate(false);
      }}
      onDrop={(event) => void onDrop(event)}
    >
      <Icon aria-hidden="true" className="file-drop__icon size-6 shrink-0 text-teal" />
      <div className="file-drop__body grid min-w-0 flex-1 gap-1">
        <p className="file-drop__title font-heading font-semibold text-navy">{title}</p>
        <p className="file-drop__text text-ink">{text}</p>
      </div>
      <div className="file-drop__actions flex flex-wrap gap-2">
        {fileName && onClear && (
          <Button type="button" size="sm" variant="outline" onClick={onClear} disabled={disabled}>
            Close file
          </Button>
        )}
        <Button type="button" size="sm" onClick={() => void choose()} disabled={disabled}>
          {fileName ? "Choose different files" : "Choose files"}
        </Button>
      </div>
      <input
        ref={chooser}
        type="file"
        multiple
        hidden
        tabIndex={-1}
        aria-hidden="true"
        accept={acceptAttribute()}
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []).filter((file) => file.size > 0);
          // Cleared so that choosing the same file again still counts as a choice.
          event.target.value = "";
          if (files.length > 0) onFiles(files);
        }}
      />
    </section>
  );
}

/**
 * The dimmed layer shown while files are dragged over the page; a drop anywhere hands them on. In
 * the shell the dropped files come through the shell's relay, so the layer only goes away.
 */
export function LivePageDropOverlay({
  over,
  onDismiss,
  onFiles,
  onEmptyDrop,
}: {
  over: boolean;
  onDismiss: () => void;
  onFiles: (files: File[]) => void;
  onEmptyDrop: (message: string) => void;
}) {
  useEffect(() => {
    if (!over) return;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onDismiss();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [over, onDismiss]);
  if (!over) return null;
  return (
    <div
      className="page-drop-overlay fixed inset-0 z-50 flex flex-col items-center justify-center gap-3 bg-navy/75 p-8 text-center text-paper"
      data-testid="page-drop-overlay"
      role="dialog"
      aria-label="Drop photos, PDFs, or documents anywhere on this page"
      onClick={onDismiss}
      onDragOver={(event) => {
        event.preventDefault();
        setCopyDropEffect(event.dataTransfer as unknown as DropData);
      }}
      onDrop={(event) => {
        event.preventDefault();
        onDismiss();
        void pageDrop(event.dataTransfer as unknown as DropData, desktopStorageAvailable()).then((outcome) => {
          if (outcome.kind === "files") onFiles(outcome.files);
          else if (outcome.kind === "empty") onEmptyDrop(outcome.message);
        });
      }}
    >
      <p className="page-drop-overlay__title font-heading text-2xl font-semibold">Drop photos, PDFs, or documents anywhere on this page</p>
      <p>Click this banner or press Escape to cancel.</p>
      <Button type="button" variant="outline" onClick={onDismiss}>
        Cancel drop
      </Button>
    </div>
  );
}

export interface StatusAlertsState {
  emailIncomplete: boolean;
  reading: boolean;
  ocr: { state: "idle" } | { state: "reading" } | { state: "suggested"; text: string; note: string } | { state: "empty"; note: string };
  persistenceError: string | null;
  sourceError: string | null;
  stampNotice: string | null;
  exhibitStatus: string | null;
  onDesktop: boolean;
  onUseSuggestion: (text: string) => void;
}

export function LiveStatusAlerts(state: StatusAlertsState) {
  const { ocr } = state;
  return (
    <div className="live-status-alerts grid gap-2" data-testid="live-status-alerts">
      {state.emailIncomplete && !state.reading && (
        <Alert>
          <AlertTitle>Email import may be incomplete</AlertTitle>
          <AlertDescription>
            Some pictures or attachments could not be printed. For email with pictures, print the message to PDF in your mail app, check the
            pictures, then import the PDF. Use .eml for text-heavy saves.
          </AlertDescription>
        </Alert>
      )}
      {state.reading && (
        <Alert role="status">
          <AlertTitle>Reading file</AlertTitle>
          <AlertDescription>Opening the file safely before it can be stamped.</AlertDescription>
        </Alert>
      )}
      {ocr.state === "reading" && (
        <Alert role="status">
          <AlertTitle>Reading visible text</AlertTitle>
          <AlertDescription>This is optional. Fill the four fields and stamp without waiting.</AlertDescription>
        </Alert>
      )}
      {ocr.state === "suggested" && (
        <Alert>
          <AlertTitle>Suggested What line</AlertTitle>
          <AlertDescription>
            <p>{ocr.note}</p>
            <p className="live-status-alerts__suggestion font-medium text-navy">{ocr.text}</p>
            <Button type="button" size="sm" onClick={() => state.onUseSuggestion(ocr.text)}>
              Use this What line
            </Button>
          </AlertDescription>
        </Alert>
      )}
      {ocr.state === "empty" && (
        <Alert>
          <AlertTitle>Text reading finished</AlertTitle>
          <AlertDescription>{ocr.note}</AlertDescription>
        </Alert>
      )}
      {state.persistenceError && (
        <Alert variant="destructive" role="alert">
          <AlertTitle>{state.onDesktop ? "This change was not saved" : "This project is not safely stored"}</AlertTitle>
          <AlertDescription>{state.persistenceError}</AlertDescription>
        </Alert>
      )}
      {state.sourceError && (
        <Alert variant="destructive" role="alert" data-testid="source-error">
          <AlertTitle>Could not finish that step</AlertTitle>
          <AlertDescription>{state.sourceError}</AlertDescription>
        </Alert>
      )}
      {state.stampNotice && (
        <Alert role="status">
          <AlertTitle>Saved in this project</AlertTitle>
          <AlertDescription>{state.stampNotice}</AlertDescription>
        </Alert>
      )}
      {state.exhibitStatus && (
        <p role="status" aria-live="polite" className="live-status-alerts__exhibit text-sm text-ink">
          {state.exhibitStatus}
        </p>
      )}
    </div>
  );
}

/** "{n} file(s) could not be read." with a Try again button when any original was kept. */
export function failedFilesText(sources: readonly { status?: string; original?: unknown }[]): { text: string; canRetry: boolean } | null {
  const failed = sources.filter((source) => source.status === "failed");
  if (failed.length === 0) return null;
  const canRetry = failed.some((source) => Boolean(source.original));
  const count = `${failed.length} ${failed.length === 1 ? "file could" : "files could"} not be read.`;
  return { text: canRetry ? `${count} Each original is kept in this case.` : count, canRetry };
}

export function FailedFilesNotice({
  sources,
  busy,
  exporting,
  onRetry,
}: {
  sources: readonly { status?: string; original?: unknown }[];
  busy: boolean;
  exporting: boolean;
  onRetry: () => void;
}) {
  const notice = failedFilesText(sources);
  if (!notice) return null;
  return (
    <div role="alert" className="failed-files-notice flex flex-wrap items-center gap-2 rounded border border-destructive/40 bg-card p-2 text-sm text-destructive" data-testid="failed-files-notice">
      <p>{notice.text}</p>
      {notice.canRetry && (
        <Button type="button" size="sm" variant="outline" disabled={busy || exporting} onClick={onRetry}>
          Try again
        </Button>
      )}
    </div>
  );
}
