/**
 * The page's side of quitting: what screens register (work to finish, a question to ask), and the
 * handshake the gate runs when the shell announces a held quit. The shell gives the page 5 seconds
 * unless told the user is being asked (`quitAsking`), so every wait that may run longer than that
 * is announced as asking first.
 */

type QuitWork = () => unknown;
type AskQuit = () => boolean | Promise<boolean>;
type QuitQuestionProvider = () => AskQuit | null | undefined;

let work: QuitWork | null = null;
let question: QuitQuestionProvider | null = null;

export function setQuitWork(next: QuitWork | null): void {
  work = next;
}

export function setQuitQuestion(next: QuitQuestionProvider | null): void {
  question = next;
}

export function quitQuestion(): AskQuit | null {
  if (!question) return null;
  try {
    return question() ?? null;
  } catch {
    return null;
  }
}

/** Lets the registered work finish, but never waits longer than the limit; its failure is swallowed. */
export async function finishWorkBeforeQuit(limitMs = 4000): Promise<void> {
  const current = work;
  if (!current) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, limitMs)));
  const running = new Promise<void>((resolve) => setTimeout(resolve, 0))
    .then(() => current())
    .then(
      () => undefined,
      () => undefined,
    );
  try {
    await Promise.race([running, limit]);
  } finally {
    clearTimeout(timer);
  }
}

/** What the handshake needs of the shell's command client. */
export interface QuitShell {
  quit(): Promise<unknown>;
  cancelQuit(): Promise<unknown>;
  quitAsking(): Promise<unknown>;
  quitAnswered(): Promise<unknown>;
}

/** What the handshake needs of the page's case store. */
export interface QuitStore {
  busy(): boolean;
  whenIdle(): Promise<void>;
  closeForQuit(): Promise<boolean>;
}

export interface QuitHandshake {
  shell: QuitShell;
  /** The page's case store; null while the gate has not released it (no case can be open). */
  store: QuitStore | null;
  setQuitting(on: boolean): void;
  finishWorkLimitMs?: number;
}

const ignore = () => undefined;

/**
 * One held quit, from the question to `tvn_quit` or `tvn_quit_cancel`. A save that is under way
 * writes its files and then commits in separate commands; the shell cannot see that from its side,
 * so while the store's queue is busy the quit is held as "asking" and answered once it drains.
 */
export async function handleQuitRequest({ shell, store, setQuitting, finishWorkLimitMs }: QuitHandshake): Promise<void> {
  const ask = quitQuestion();
  if (ask) {
    await shell.quitAsking().catch(ignore);
    let yes: boolean;
    try {
      yes = (await ask()) !== false;
    } catch {
      yes = true;
    }
    if (!yes) {
      await shell.cancelQuit().catch(ignore);
      return;
    }
    await shell.quitAnswered().catch(ignore);
  }
  setQuitting(true);
  let quit = true;
  try {
    let holding = false;
    const holdWhileBusy = async () => {
      if (!store?.busy()) return;
      if (!holding) {
        holding = true;
        await shell.quitAsking().catch(ignore);
      }
      await store.whenIdle();
    };
    await holdWhileBusy();
    await finishWorkBeforeQuit(finishWorkLimitMs);
    await holdWhileBusy();
    if (holding) await shell.quitAnswered().catch(ignore);
    if (store) quit = await store.closeForQuit();
  } catch {
    quit = true;
  }
  if (quit) {
    await shell.quit().catch(ignore);
    return;
  }
  setQuitting(false);
  await shell.cancelQuit().catch(ignore);
}
