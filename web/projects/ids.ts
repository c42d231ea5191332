/**
 * Random identifiers of the project model: a type prefix and a version-4 UUID from the platform.
 * Older web views without `crypto.randomUUID` get one of the two fallback forms stored records
 * already hold.
 */

function platformUuid(): string | null {
  const source = globalThis.crypto as Crypto | undefined;
  return typeof source?.randomUUID === "function" ? source.randomUUID() : null;
}

function randomHex(count: number): string {
  let out = "";
  for (let i = 0; i < count; i += 1) out += Math.floor(Math.random() * 16).toString(16);
  return out;
}

/** `prefix` and a UUID, else `prefix`, the time in milliseconds, a hyphen and random hex digits. */
export function uuidOrTimeId(prefix: string): string {
  return `${prefix}${platformUuid() ?? `${Date.now()}-${randomHex(12)}`}`;
}

/** `prefix` and a UUID, else a version-4 UUID made from random digits. */
export function uuidId(prefix: string): string {
  const variant = "89ab"[Math.floor(Math.random() * 4)];
  const uuid =
    platformUuid() ?? `${randomHex(8)}-${randomHex(4)}-4${randomHex(3)}-${variant}${randomHex(3)}-${randomHex(12)}`;
  return `${prefix}${uuid}`;
}
