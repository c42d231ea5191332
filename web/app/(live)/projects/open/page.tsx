"use client";

import { useRouter, useSearchParams } from "next/navigation";
import { Suspense } from "react";

import { projectIdFromSearch } from "@/frame";
import { Placeholder } from "@/frame/placeholder";
import { LiveProjectOpen, type ProjectOpenPieces, type ProjectOpenSource, type ProjectOpenVisit } from "@/projects";

import {
  DocumentFolderBlock,
  LivePrepBoard,
  LiveProjectTools,
  LiveSourceFace,
  LiveStatusAlerts,
  liveSourceStatusLabel,
  titleFromFileName,
  useDeskVisit,
} from "../../desk-pieces";

function workspacePieces(): ProjectOpenPieces {
  const made: ProjectOpenPieces = {};
  if (LiveStatusAlerts) made.StatusAlerts = LiveStatusAlerts;
  if (LiveProjectTools) made.ProjectTools = LiveProjectTools;
  const Board = LivePrepBoard;
  if (Board) made.PrepBoard = () => <Board variant="workspace" />;
  const Face = LiveSourceFace;
  if (Face) made.SourceFace = ({ source, compact }: { source: ProjectOpenSource; compact: boolean }) => <Face source={source} pageNumber={1} compact={compact} />;
  const Folder = DocumentFolderBlock;
  if (Folder) made.FolderBlock = (props) => <Folder {...props} />;
  if (titleFromFileName) made.titleFromFileName = titleFromFileName;
  if (liveSourceStatusLabel) made.sourceStatusLabel = liveSourceStatusLabel;
  return made;
}

const pieces = workspacePieces();

function ProjectOpen() {
  const router = useRouter();
  const search = useSearchParams();
  const visit = useDeskVisit();
  if (!visit) return <Placeholder testId="project-open-page" title="Project" text="The project you opened appears here." />;
  return (
    <LiveProjectOpen
      pageId={projectIdFromSearch(search)}
      visit={visit as unknown as ProjectOpenVisit}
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
