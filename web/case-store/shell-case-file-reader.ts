/**
 * The case file reader the desktop case store registers: it reads a handle's bytes through the
 * command client, always sending the SHA-256 the case saved so that the shell refuses a file that
 * was changed behind the case's back.
 */

import type { CaseFileHandle, CaseFileReader } from "./case-file-handle";

/** The two commands of the command client that reading needs. */
export interface CaseFileClient {
  readCaseFile(caseId: string, path: string, sha256?: string | null): Promise<Uint8Array>;
  readLinked(caseId: string, path: string, sha256: string): Promise<Uint8Array>;
}

/** What became of a linked original that could not be read. */
export type LinkedReadFailure = "changed" | "missing";

export interface ShellCaseFileReaderOptions {
  /** The command client, or a function giving it; by default the page's own, loaded on first use. */
  client?: CaseFileClient | (() => CaseFileClient | Promise<CaseFileClient>);
  /** Told when a linked original was changed or is missing, before the error is passed on. */
  onLinkedFailure?: (handle: CaseFileHandle, status: LinkedReadFailure, error: Error) => void;
}

const CHANGED_PREFIX = "changed:";

async function defaultClient(): Promise<CaseFileClient> {
  const { shellBridge } = await import("@/frame/shell-bridge");
  return shellBridge();
}

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

export function shellCaseFileReader(options: ShellCaseFileReaderOptions = {}): CaseFileReader {
  const given = options.client;
  let client: Promise<CaseFileClient> | null = null;
  const clientOnce = (): Promise<CaseFileClient> => {
    if (!client) {
      client =
        given === undefined
          ? defaultClient()
          : typeof given === "function"
            ? Promise.resolve().then(given)
            : Promise.resolve(given);
      // A failed load is tried again on the next read.
      client.catch(() => {
        client = null;
      });
    }
    return client;
  };

  return async (handle) => {
    const bridge = await clientOnce();
    if (handle.linked) {
      try {
        return await bridge.readLinked(handle.caseId, handle.path, handle.sha256);
      } catch (reason) {
        const error = asError(reason);
        const status: LinkedReadFailure = error.message.startsWith(CHANGED_PREFIX) ? "changed" : "missing";
        options.onLinkedFailure?.(handle, status, error);
        throw error;
      }
    }
    try {
      return await bridge.readCaseFile(handle.caseId, handle.path, handle.sha256 || null);
    } catch (reason) {
      const error = asError(reason);
      if (error.message.startsWith(CHANGED_PREFIX)) {
        throw new Error(`${handle.path} is not the file this case saved.`);
      }
      throw error;
    }
  };
}
