export * from "./projects-page";
export * from "./project-page";
export { LiveProjects } from "./live-projects";
export type { LiveProjectsProps, ProjectsPageProject, ProjectsVisit } from "./live-projects";
export { LiveProjectOpen } from "./live-project-open";
export type { LiveProjectOpenProps, ProjectOpenExhibit, ProjectOpenPieces, ProjectOpenSource, ProjectOpenVisit } from "./live-project-open";
