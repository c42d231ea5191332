/** Names of exhibit files: the name a download gets, and the name inside an export folder. */

import type { ExhibitAssignment } from "./exhibits";

/** "exhibit-12.pdf": a download name made only of lower-case letters, digits and hyphens. */
export function exhibitFileName(assignment: Pick<ExhibitAssignment, "designation">): string {
  const slug = `exhibit-${assignment.designation}`
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40);
  return `${slug || "exhibit"}.pdf`;
}

const RESERVED = /[/\\:*?"<>|]/g;
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

/**
 * "Exhibit 12.pdf" inside an export folder, made unique among `used` (lower-case names, added to)
 * and never the exhibit list's own name.
 */
export function exportExhibitFileName(assignment: Pick<ExhibitAssignment, "designation">, used: Set<string>): string {
  const designation = Array.from(
    assignment.designation
      .replace(RESERVED, "-")
      .replace(CONTROLS, " ")
      .replace(/\s+/g, " ")
      .trim()
      .replace(/^[. ]+|[. ]+$/g, ""),
  )
    .slice(0, 60)
    .join("");
  const base = `Exhibit ${designation || "item"}`;
  let name = `${base}.pdf`;
  for (let n = 2; name.toLowerCase() === "exhibit list.pdf" || used.has(name.toLowerCase()); n++) name = `${base} (${n}).pdf`;
  used.add(name.toLowerCase());
  return name;
}
