"use client";

import { useRouter, useSearchParams } from "next/navigation";
import { Suspense } from "react";

import type { ExhibitAssignment } from "@/builders";
import {
  DocumentFolderBlock,
  LivePagePictures,
  LivePrepBoard,
  LiveProjectTools,
  LiveSourceFace,
  liveSourceStatusLabel,
  runAfterProjectRename,
  titleFromFileName,
  useLiveVisit,
} from "@/desk";
import type { ProjectSource } from "@/engine";
import { projectIdFromSearch, useDesktopCase } from "@/frame";
import { LiveProjectOpen, type ProjectOpenPieces } from "@/projects-page";

import { DeskStatusAlerts } from "../../desk-pieces";

function ProjectTools() {
  return <LiveProjectTools desktop={useDesktopCase() !== null} />;
}

const pieces: ProjectOpenPieces<ProjectSource> = {
  StatusAlerts: DeskStatusAlerts,
  ProjectTools,
  PrepBoard: () => <LivePrepBoard variant="workspace" />,
  SourceFace: ({ source, compact }) => <LiveSourceFace source={source} pageNumber={1} compact={compact} />,
  FolderBlock: ({ row, disabled, onToggle }) => <DocumentFolderBlock row={row} {...(disabled ? {} : { onToggle })} />,
  titleFromFileName,
  sourceStatusLabel: liveSourceStatusLabel,
};

function ProjectOpen() {
  const router = useRouter();
  const search = useSearchParams();
  const visit = useLiveVisit();
  return (
    <LivePagePictures>
      <LiveProjectOpen<ProjectSource, ExhibitAssignment>
        pageId={projectIdFromSearch(search)}
        visit={visit}
        pieces={pieces}
        runAfterProjectRename={(action) => void runAfterProjectRename(action)}
        navigate={(path) => router.push(path)}
        replace={(path) => router.replace(path)}
      />
    </LivePagePictures>
  );
}

export default function ProjectOpenPage() {
  return (
    <Suspense>
      <ProjectOpen />
    </Suspense>
  );
}
