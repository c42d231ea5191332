/** The words of backups: sizes, times, folders and the notice after a switch to copies. */

export function parentFolder(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const last = trimmed.lastIndexOf("/");
  return last > 0 ? trimmed.slice(0, last) : "/";
}

export function formatBytes(n: number): string {
  if (n >= 1_073_741_824) return `${(n / 1_073_741_824).toFixed(1)} GB`;
  if (n >= 1_048_576) return `${(n / 1_048_576).toFixed(1)} MB`;
  if (n >= 1024) return `${Math.round(n / 1024)} KB`;
  return `${n} bytes`;
}

const DAY_MS = 86_400_000;
const timeOfDay = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" });
const shortDate = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", year: "numeric" });
const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** "today, 3:04 PM", "yesterday, …" or "Oct 27, 2026, …"; the text itself when it is not a time. */
export function backupWhen(iso: string, options: { now?: Date; capitalize?: boolean } = {}): string {
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return iso;
  const days = Math.round((midnight(options.now ?? new Date()) - midnight(when)) / DAY_MS);
  const day = days === 0 ? "today" : days === 1 ? "yesterday" : shortDate.format(when);
  const text = `${day}, ${timeOfDay.format(when)}`;
  return options.capitalize ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

export interface SwitchResult {
  converted: number;
  notConverted: string[];
}

export interface SwitchNotice {
  title: string;
  message: string;
  names: string[];
}

export function switchToCopiesNotice(result: SwitchResult): SwitchNotice | null {
  const names = result.notConverted;
  if (names.length === 0) return null;
  const first =
    result.converted === 0
      ? "No originals were copied."
      : `${result.converted} ${result.converted === 1 ? "original was" : "originals were"} copied into the case.`;
  if (names.length === 1) {
    return {
      title: `${names[0]} was not copied`,
      message: `${first} This one was missing, had changed since it was brought in, or could not be saved, so the case still works from the originals. Put it back where it was, unchanged, and switch again.`,
      names,
    };
  }
  return {
    title: `${names.length} originals were not copied`,
    message: `${first} These were missing, had changed since they were brought in, or could not be saved, so the case still works from the originals. Put each one back where it was, unchanged, and switch again.`,
    names,
  };
}
