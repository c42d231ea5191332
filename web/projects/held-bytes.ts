/**
 * The byte fields of the project model. A field holds either the bytes themselves or a case file
 * handle naming the saved file; these helpers let every project module treat both alike without
 * reading anything. Reading a handle's bytes, and the cache behind it, belong to the case store.
 */

export interface CaseFileHandle {
  kind: "case-file";
  caseId: string;
  /** Below the case folder, or the absolute path of a linked original. */
  path: string;
  /** Lower-case hex, or empty for no check. */
  sha256: string;
  /** Bytes, or 0 for no check. */
  size: number;
  linked: boolean;
}

/** A byte field of the project model: the bytes themselves, or the handle of a saved file. */
export type HeldBytes = Uint8Array | CaseFileHandle;

/** A size that can be checked: anything but a positive whole number means "no size check". */
function checkableSize(size: unknown): number {
  return typeof size === "number" && Number.isSafeInteger(size) && size > 0 ? size : 0;
}

export function caseFileHandle(fields: {
  caseId: string;
  path: string;
  sha256?: string | null;
  size?: number | null;
  linked?: boolean;
}): CaseFileHandle {
  return {
    kind: "case-file",
    caseId: fields.caseId,
    path: fields.path,
    sha256: typeof fields.sha256 === "string" ? fields.sha256 : "",
    size: checkableSize(fields.size),
    linked: fields.linked ?? false,
  };
}

export function isCaseFileHandle(value: unknown): value is CaseFileHandle {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return v.kind === "case-file" && typeof v.path === "string" && typeof v.caseId === "string";
}

/** The size to check a handle's bytes against, 0 for none (a handle from old JSON may lack it). */
export function handleSizeToCheck(handle: CaseFileHandle): number {
  return checkableSize(handle.size);
}

export function copyHeldBytes(value: HeldBytes | ArrayBuffer): HeldBytes {
  if (value instanceof ArrayBuffer) return new Uint8Array(value.slice(0));
  if (isCaseFileHandle(value)) return { ...value };
  return value.slice();
}

export function presentHeldBytes(value: HeldBytes | ArrayBuffer): HeldBytes {
  return value instanceof ArrayBuffer ? new Uint8Array(value) : value;
}

export function heldByteLength(value: HeldBytes | ArrayBuffer): number {
  return isCaseFileHandle(value) ? handleSizeToCheck(value) : value.byteLength;
}
