/**
 * The page's one way into the shell: one method per command, each turning its parameters into the
 * command's arguments and handing back the reply in the form the page works with (bytes as
 * Uint8Array, failures as Errors whose message is the shell's sentence).
 */

import { errorText } from "@/engine";

/** What the shell's page bridge (injected by the desktop host) offers on `window`. */
export interface ShellHostBridge {
  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __TESSIVANE__?: ShellHostBridge;
  }
}

export const READ_ONLY_REFUSAL =
  "This case is open read-only here because another computer has it checked out. Nothing was changed.";

const UNREACHABLE = "Tessivane could not reach its case storage.";
const UNREADABLE_BYTES = "The case file could not be read.";

export type StorageMode = "copy" | "linked";

export interface CreateCaseRequest {
  name: string;
  storageMode: StorageMode;
  parentDir?: string | null;
  projectId: string;
  projectJson: string;
  rememberMode?: boolean;
}

export interface RevealTarget {
  caseId?: string | null;
  path?: string | null;
}

function hostBridge(): ShellHostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TESSIVANE__;
}

export function desktopStorageAvailable(): boolean {
  return hostBridge() !== undefined;
}

/** The folder of a "folder-not-allowed:" refusal, or null for any other failure. */
export function refusedFolder(error: unknown): string | null {
  // The host's own refusal may still be the bare text it rejected with.
  const text = errorText(normaliseFailure(error));
  const prefix = "folder-not-allowed:";
  return text.startsWith(prefix) ? text.slice(prefix.length) : null;
}

/** Percent-encodes a header value: UTF-8, every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ) as %XX. */
export function encodeHeaderValue(text: string): string {
  let out = "";
  for (const byte of new TextEncoder().encode(text)) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-_.!~*'()]/.test(c) ? c : "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

/** The caller's buffer when the array covers all of an ordinary ArrayBuffer, else an exact copy. */
export function rawBody(bytes: Uint8Array): ArrayBuffer {
  const buffer = bytes.buffer;
  if (buffer instanceof ArrayBuffer && bytes.byteOffset === 0 && bytes.byteLength === buffer.byteLength) {
    return buffer;
  }
  return bytes.slice().buffer as ArrayBuffer;
}

/** A failure worded for the user; one without text (an empty body, an empty error) is unreachable. */
export function normaliseFailure(reason: unknown): Error {
  if (reason instanceof Error) return reason.message.trim() ? reason : new Error(UNREACHABLE);
  if (typeof reason === "string" && reason.trim()) return new Error(reason);
  return new Error(UNREACHABLE);
}

export function normaliseBytes(reply: unknown): Uint8Array {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply) && reply.every((b) => typeof b === "number")) return Uint8Array.from(reply);
  throw new Error(UNREADABLE_BYTES);
}

type Invoke = ShellHostBridge["invoke"];

export function makeShellBridge(invoke: Invoke) {
  async function send<T>(command: string, args?: unknown, headers?: Record<string, string>): Promise<T> {
    try {
      return (await invoke(command, args, headers ? { headers } : undefined)) as T;
    } catch (reason) {
      throw normaliseFailure(reason);
    }
  }
  const bytes = async (command: string, args?: unknown, headers?: Record<string, string>) =>
    normaliseBytes(await send<unknown>(command, args, headers));

  return {
    appState: () => send<unknown>("tvn_app_state"),
    createCase: (r: CreateCaseRequest) =>
      send<unknown>("tvn_create_case", {
        name: r.name,
        storageMode: r.storageMode,
        parentDir: r.parentDir ?? null,
        projectId: r.projectId,
        projectJson: r.projectJson,
        rememberMode: r.rememberMode ?? true,
      }),
    openCase: (caseId: string, takeOver?: boolean, readOnly?: boolean) =>
      send<unknown>("tvn_open_case", { caseId, takeOver: takeOver ?? false, readOnly: readOnly ?? false }),
    closeCase: (caseId: string) => send<null>("tvn_close_case", { caseId }),
    releaseStatus: (caseId: string) => send<unknown>("tvn_release_status", { caseId }),
    setActiveCase: (caseId: string) => send<null>("tvn_set_active_case", { caseId }),
    setActiveProject: (caseId: string, projectId: string) =>
      send<null>("tvn_set_active_project", { caseId, projectId }),
    renameCase: (caseId: string, name: string) => send<unknown>("tvn_rename_case", { caseId, name }),
    readCaseFile: (caseId: string, path: string, sha256?: string | null) =>
      bytes("tvn_read_case_file", { caseId, path, sha256: sha256 ? sha256 : null }),
    readLinked: (caseId: string, path: string, sha256: string) =>
      bytes("tvn_read_linked", { caseId, path, sha256 }),
    writeCaseFile: (caseId: string, path: string, data: Uint8Array, sha256: string, replace?: boolean) =>
      send<unknown>("tvn_write_case_file", rawBody(data), {
        "x-case-id": encodeHeaderValue(caseId),
        "x-path": encodeHeaderValue(path),
        "x-replace": replace ? "1" : "0",
        // Without a digest no header is sent: a present but empty one is refused as malformed.
        ...(sha256 ? { "x-sha256": sha256 } : {}),
      }),
    commitCase: (request: unknown) => send<number>("tvn_commit_case", { request }),
    productionPageMap: (caseId: string, revisionId: string) =>
      send<unknown[]>("tvn_production_page_map", { caseId, revisionId }),
    batesLabelsForSourcePages: (
      caseId: string,
      revisionId: string,
      documentId: string,
      startPage: number,
      endPage: number,
    ) => send<string[]>("tvn_bates_labels_for_source_pages", { caseId, revisionId, documentId, startPage, endPage }),
    renameCaseFile: (caseId: string, from: string, to: string) =>
      send<null>("tvn_rename_case_file", { caseId, from, to }),
    setProjectPositions: (caseId: string, order: string[]) =>
      send<null>("tvn_set_project_positions", { caseId, order }),
    openPage: (page: string) => send<null>("tvn_open_page", { page }),
    checkUpdate: () => send<unknown>("tvn_update_check", {}),
    installUpdate: () => send<null>("tvn_update_install", {}),
    restartApp: () => send<null>("tvn_restart", {}),
    listRemoved: (caseId: string) => send<unknown[]>("tvn_list_removed", { caseId }),
    deleteRemoved: (caseId: string, name: string) => send<null>("tvn_delete_removed", { caseId, name }),
    backupCase: (caseId: string, destination: string) => send<unknown>("tvn_backup_case", { caseId, destination }),
    restoreCase: (backup: string, destination: string) => send<unknown>("tvn_restore_case", { backup, destination }),
    caseBackups: (caseId: string) => send<unknown[]>("tvn_case_backups", { caseId }),
    inspectBackup: (backup: string) => send<unknown>("tvn_inspect_backup", { backup }),
    replaceCaseFromBackup: (caseId: string, backup: string) =>
      send<unknown>("tvn_replace_case_from_backup", { caseId, backup }),
    switchToCopies: (caseId: string) => send<unknown>("tvn_switch_to_copies", { caseId }),
    discardCase: (caseId: string) => send<null>("tvn_discard_case", { caseId }),
    chooseFolder: (title: string, startIn?: string | null) =>
      send<string | null>("tvn_choose_folder", { title, startIn: startIn ?? null }),
    pickFiles: (title: string) => send<unknown[]>("tvn_pick_files", { title }),
    readPicked: (path: string) => bytes("tvn_read_picked", { path }),
    searchCases: (query: string) => send<unknown>("tvn_search_cases", { query }),
    firmProfile: () => send<unknown>("tvn_firm_profile", {}),
    setFirmProfile: (profile: unknown) => send<unknown>("tvn_set_firm_profile", { profile }),
    setCaseSide: (caseId: string, side: string | null) => send<unknown>("tvn_set_case_side", { caseId, side }),
    convertHeic: (data: Uint8Array) => bytes("tvn_convert_heic", rawBody(data)),
    writeRecoveryCopy: (folder: string, name: string, data: Uint8Array) =>
      send<string>("tvn_write_recovery_copy", rawBody(data), {
        "x-folder": encodeHeaderValue(folder),
        "x-name": encodeHeaderValue(name),
      }),
    saveDownload: (name: string, data: Uint8Array, folder?: string | null) =>
      send<string | null>("tvn_save_download", rawBody(data), {
        "x-name": encodeHeaderValue(name),
        ...(folder ? { "x-folder": encodeHeaderValue(folder) } : {}),
      }),
    finishMigration: (recoveryPath: string | null, projects: unknown[]) =>
      send<null>("tvn_finish_migration", { recoveryPath, projects }),
    acknowledgeMigration: () => send<null>("tvn_acknowledge_migration"),
    acknowledgeSettingsReset: () => send<null>("tvn_acknowledge_settings_reset"),
    inspectCaseFolder: (path: string) => send<unknown>("tvn_inspect_case_folder", { path }),
    addCaseFolder: (path: string) => send<unknown>("tvn_add_case_folder", { path }),
    reveal: (target: RevealTarget) =>
      send<null>("tvn_reveal", { caseId: target.caseId ?? null, path: target.path ?? null }),
    log: (message: string) => send<null>("tvn_log", { message }),
    quit: () => send<null>("tvn_quit"),
    cancelQuit: () => send<null>("tvn_quit_cancel"),
    quitAsking: () => send<null>("tvn_quit_asking"),
    quitAnswered: () => send<null>("tvn_quit_answered"),
  };
}

export type ShellBridge = ReturnType<typeof makeShellBridge>;

let client: ShellBridge | undefined;

export function shellBridge(): ShellBridge {
  client ??= makeShellBridge((command, args, options) => {
    const bridge = hostBridge();
    if (!bridge) return Promise.reject(new Error("The desktop shell is not available in this browser."));
    return bridge.invoke(command, args, options);
  });
  return client;
}

/** Sends one line to the shell's log; never waits and never fails. */
export function shellLog(message: string): void {
  if (!desktopStorageAvailable()) return;
  shellBridge()
    .log(message)
    .catch(() => undefined);
}

/** The host event that carries the web view's drag-and-drop events. */
export const DRAG_DROP_EVENT = "tessivane://drag-drop";

/**
 * One drag-and-drop event of the web view: "enter" with the paths a drag over the window carries,
 * "over" while it moves, "leave" when it leaves, and "drop" with the paths dropped, which the shell
 * has already admitted for `readPicked`.
 */
export interface ShellDragDropEvent {
  type: "enter" | "over" | "leave" | "drop";
  paths: string[];
}

function asDragDropEvent(payload: unknown): ShellDragDropEvent | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { type, paths } = payload as { type?: unknown; paths?: unknown };
  if (type !== "enter" && type !== "over" && type !== "leave" && type !== "drop") return null;
  const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
  return { type, paths: list };
}

/** Subscribes to the web view's drag-and-drop events; returns the function that ends it. */
export function listenShellDragDrop(handler: (event: ShellDragDropEvent) => void): () => void {
  const bridge = hostBridge();
  if (!bridge) return () => undefined;
  const id = bridge.listen(DRAG_DROP_EVENT, (payload) => {
    const event = asDragDropEvent(payload);
    if (event) handler(event);
  });
  return () => bridge.unlisten(id);
}
