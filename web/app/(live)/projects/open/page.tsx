"use client";

import { useRouter, useSearchParams } from "next/navigation";
import { Suspense } from "react";

import type { ExhibitAssignment } from "@/builders";
import { useLiveVisit } from "@/desk";
import type { ProjectSource } from "@/engine";
import { projectIdFromSearch } from "@/frame";
import { LiveProjectOpen, type ProjectOpenPieces } from "@/projects";

import {
  DocumentFolderBlock,
  LivePrepBoard,
  LiveProjectTools,
  LiveSourceFace,
  LiveStatusAlerts,
  liveSourceStatusLabel,
  titleFromFileName,
} from "../../desk-pieces";

function workspacePieces(): ProjectOpenPieces<ProjectSource> {
  const made: ProjectOpenPieces<ProjectSource> = {};
  if (LiveStatusAlerts) made.StatusAlerts = LiveStatusAlerts;
  if (LiveProjectTools) made.ProjectTools = LiveProjectTools;
  const Board = LivePrepBoard;
  if (Board) made.PrepBoard = () => <Board variant="workspace" />;
  const Face = LiveSourceFace;
  if (Face) made.SourceFace = ({ source, compact }: { source: ProjectSource; compact: boolean }) => <Face source={source} pageNumber={1} compact={compact} />;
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
