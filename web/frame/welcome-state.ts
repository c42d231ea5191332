/**
 * The welcome notice's page-wide state: forced open (the About dialog's "Show the welcome
 * notice"), closed during this page load, and the stored keys that say it was seen and the
 * agreement accepted. A storage failure is ignored: the notice then simply shows again.
 */

export const WELCOME_SEEN_KEY = "tessivane:welcome-seen";
export const AGREEMENT_KEY = "tessivane:license-agreed";
export const AGREEMENT_VERSION = "1";

let forcedOpen = false;
let closedThisLoad = false;
let version = 0;
const listeners = new Set<() => void>();

function changed(): void {
  version += 1;
  for (const listener of listeners) listener();
}

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function subscribeWelcome(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Changes with every change of the state, for external-store subscriptions. */
export function welcomeVersion(): number {
  return version;
}

export function agreementAccepted(): boolean {
  return read(AGREEMENT_KEY) === AGREEMENT_VERSION;
}

/** Open when forced, or when not closed in this load and either stored key does not match. */
export function welcomeShouldOpen(): boolean {
  if (forcedOpen) return true;
  if (closedThisLoad) return false;
  return read(WELCOME_SEEN_KEY) !== "1" || !agreementAccepted();
}

export function showWelcomeNotice(): void {
  forcedOpen = true;
  changed();
}

/** Continue, or Escape and the backdrop once agreed: both keys are written. */
export function closeWelcome(): void {
  try {
    window.localStorage.setItem(WELCOME_SEEN_KEY, "1");
    window.localStorage.setItem(AGREEMENT_KEY, AGREEMENT_VERSION);
  } catch {
    // shown again at the next start
  }
  forcedOpen = false;
  closedThisLoad = true;
  changed();
}
