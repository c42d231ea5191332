"use client";

import { useRouter } from "next/navigation";

import { ProjectActionButtons, runAfterProjectRename, useLiveVisit } from "@/desk";
import { useDesktopCase } from "@/frame";
import { LiveProjects } from "@/projects-page";

import { DeskStatusAlerts } from "../desk-pieces";

function ActionButtons() {
  return <ProjectActionButtons desktop={useDesktopCase() !== null} />;
}

export default function ProjectsPage() {
  const router = useRouter();
  const visit = useLiveVisit();
  return (
    <LiveProjects
      visit={visit}
      runAfterProjectRename={(action) => void runAfterProjectRename(action)}
      navigate={(path) => router.push(path)}
      StatusAlerts={DeskStatusAlerts}
      ActionButtons={ActionButtons}
    />
  );
}
