"use client";

import { useRouter } from "next/navigation";

import { useLiveVisit } from "@/desk";
import { LiveProjects } from "@/projects-page";

import { DeskStatusAlerts, runAfterProjectRename } from "../desk-pieces";

export default function ProjectsPage() {
  const router = useRouter();
  const visit = useLiveVisit();
  return (
    <LiveProjects
      visit={visit}
      runAfterProjectRename={runAfterProjectRename}
      navigate={(path) => router.push(path)}
      StatusAlerts={DeskStatusAlerts}
    />
  );
}
