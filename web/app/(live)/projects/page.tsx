"use client";

import { useRouter } from "next/navigation";

import { Placeholder } from "@/frame/placeholder";
import { LiveProjects, type ProjectsVisit } from "@/projects";

import { LiveStatusAlerts, ProjectActionButtons, runAfterProjectRename, useDeskVisit } from "../desk-pieces";

export default function ProjectsPage() {
  const router = useRouter();
  const visit = useDeskVisit();
  if (!visit) return <Placeholder testId="projects-page" title="Projects" text="The projects of the open case appear here." />;
  return (
    <LiveProjects
      visit={visit as unknown as ProjectsVisit}
      runAfterProjectRename={runAfterProjectRename}
      navigate={(path) => router.push(path)}
      StatusAlerts={LiveStatusAlerts}
      ActionButtons={ProjectActionButtons}
    />
  );
}
