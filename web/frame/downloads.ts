/** Handing bytes the user asked to download to the shell's Save panel, or to the browser. */

import { desktopStorageAvailable } from "./shell-bridge";

export function downloadType(name: string): string {
  if (name.endsWith(".zip")) return "application/zip";
  if (name.endsWith(".json")) return "application/json";
  return "application/pdf";
}

/** Returns at once; the outcome shows in the save notice. startIn is the export kind. */
export function downloadBytes(bytes: Uint8Array, name: string, startIn: string | null = null): void {
  if (desktopStorageAvailable()) {
    const copy = bytes.slice();
    void import("./save-notice").then(({ saveThroughMac }) => saveThroughMac(copy, name, startIn));
    return;
  }
  const url = URL.createObjectURL(new Blob([bytes.slice()], { type: downloadType(name) }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** The bytes of a data address: the base64 after the first comma (all of it without one). */
export function dataUrlToBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(",");
  const text = atob(comma === -1 ? dataUrl : dataUrl.slice(comma + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export function stampFileName(name: string): string {
  return name + ".pdf";
}
