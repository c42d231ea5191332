/**
 * Whether originals brought into the open case from now on are linked in place or copied in: set
 * by the gate from the open case's storage mode, read by the screens that bring files in.
 */

let linked = false;

export function setLinkedIntake(on: boolean): void {
  linked = on;
}

export function linkedIntake(): boolean {
  return linked;
}
