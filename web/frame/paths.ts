/**
 * The frame's addresses: the current path as the navigation reads it, which entry is active,
 * links to a project, and the forwarding of old project links.
 */

export const LIVE_PROJECTS_PATH = "/projects/";

export interface NavEntry {
  href: string;
  label: string;
  ariaLabel: string;
  shown: "always" | "desktop" | "browser";
}

/** The navigation in its order. This build has no legacy working layout, so no browser-only entry. */
export const NAV_ENTRIES: readonly NavEntry[] = [
  { href: "/", label: "Desk", ariaLabel: "Tessivane desk", shown: "always" },
  { href: "/projects", label: "Projects", ariaLabel: "Tessivane projects", shown: "always" },
  { href: "/cases", label: "Cases", ariaLabel: "All cases", shown: "desktop" },
];

/** The entries shown in the desktop application or in a browser. */
export function navEntriesFor(desktop: boolean): NavEntry[] {
  return NAV_ENTRIES.filter((e) => e.shown === "always" || e.shown === (desktop ? "desktop" : "browser"));
}

/**
 * The router's path without trailing slashes; "/" when that leaves nothing. The shell opens its
 * window on "/index.html", so a page file's own name ("index.html", ".html") counts as its folder.
 */
export function currentPath(pathname: string | null | undefined): string {
  const trimmed = (pathname ?? "")
    .replace(/\/index\.html$/, "/")
    .replace(/\.html$/, "")
    .replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

/** "/" is active only on "/"; any other entry on its own address and the addresses below it. */
export function isActiveEntry(href: string, path: string): boolean {
  if (href === "/") return path === "/";
  return path === href || path.startsWith(href + "/");
}

export function liveProjectHref(projectId: string): string {
  return "/projects/open/?id=" + encodeURIComponent(projectId);
}

/** The query parameter id, trimmed; null when it is missing or empty. */
export function projectIdFromSearch(search: string | URLSearchParams | null | undefined): string | null {
  if (search == null) return null;
  const params = typeof search === "string" ? new URLSearchParams(search) : search;
  const id = params.get("id")?.trim();
  return id ? id : null;
}

/** The address an old link "/projects/{id}" stands for, or null. */
export function legacyProjectRedirect(pathname: string): string | null {
  const match = /^\/projects\/([^/?#]+)\/?$/.exec(pathname);
  if (!match?.[1]) return null;
  let segment: string;
  try {
    segment = decodeURIComponent(match[1]).trim();
  } catch {
    return null;
  }
  if (segment === "" || segment === "open") return null;
  return liveProjectHref(segment);
}

/**
 * A path for display: a leading home folder ("/Users/{account}" or "/home/{account}") is dropped,
 * and the remaining parts are joined with " › "; the path itself when that leaves nothing.
 */
export function friendlyPath(path: string): string {
  const rest = path.replace(/^\/(?:Users|home)\/[^/]+(?:\/|$)/, "");
  const parts = rest.split("/").filter((p) => p !== "");
  return parts.length ? parts.join(" › ") : path;
}

/** The text before the last "/", or "/" when that slash is the first character or there is none. */
export function parentOfPath(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash <= 0 ? "/" : path.slice(0, slash);
}
