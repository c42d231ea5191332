"use client";

import { Placeholder } from "@/frame/placeholder";

export default function ProjectOpenPage() {
  return <Placeholder testId="project-open-page" title="Project" text="The project you opened appears here." />;
}
