"use client";

export interface LivePrepBoardProps {
  variant: "desk" | "open" | "workspace";
  frame?: "stacked" | "collapsed" | "quiet";
}

/**
 * The notes-and-tasks board. It is switched off (NOTES_AND_TASKS_ENABLED is false), so it draws
 * nothing; the controller's notes-and-tasks saving stays in place for when it is offered.
 */
export function LivePrepBoard(_props: LivePrepBoardProps) {
  return null;
}
