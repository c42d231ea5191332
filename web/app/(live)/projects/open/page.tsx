"use client";

import { useRouter, useSearchParams } from "next/navigation";
import { Suspense } from "react";

import type { ExhibitAssignment } from "@/builders";
import { DocumentFolderBlock, liveSourceStatusLabel, titleFromFileName, useLiveVisit } from "@/desk";
import type { ProjectSource } from "@/engine";
import { projectIdFromSearch } from "@/frame";
import { LiveProjectOpen, type ProjectOpenPieces } from "@/projects-page";

import { DeskStatusAlerts } from "../../desk-pieces";

const pieces: ProjectOpenPieces<ProjectSource> = {
  StatusAlerts: DeskStatusAlerts,
  FolderBlock: ({ row, disabled, onToggle }) => <DocumentFolderBlock row={row} {...(disabled ? {} : { onToggle })} />,
  titleFromFileName,
  sourceStatusLabel: liveSourceStatusLabel,
};

function ProjectOpen() {
  const router = useRouter();
  const search = useSearchParams();
  const visit = useLiveVisit();
  return (
    <LiveProjectOpen<ProjectSource, ExhibitAssignment>
      pageId={projectIdFromSearch(search)}
      visit={visit}
      pieces={pieces}
      navigate={(path) => router.push(path)}
      replace={(path) => router.replace(path)}
    />
  );
}

export default function ProjectOpenPage() {
  return (
    <Suspense>
      <ProjectOpen />
    </Suspense>
  );
}
