/**
 * What the boot gate is handed: the page's case store, the move of browser projects, a new case's
 * first project and the case setup form. The gate's area sits below these, so the live layout
 * brings them together.
 */

import { CaseSetupForm, desktopCaseControls, migrateBrowserProjects } from "@/case-store";
import { provideGateServices, shellBridge, type GateStore } from "@/frame";
import { emptyStoredProject, newProjectId } from "@/projects";

provideGateServices({
  controls: () => desktopCaseControls() as GateStore | null,
  migrate: (progress) => migrateBrowserProjects(shellBridge(), undefined, progress),
  newProject: (name) => {
    const record = emptyStoredProject(newProjectId(), name);
    return { id: record.id, json: JSON.stringify(record) };
  },
  CaseSetupForm,
});
