"use client";

import { Placeholder } from "@/frame/placeholder";

export default function ProjectsPage() {
  return <Placeholder testId="projects-page" title="Projects" text="The projects of the open case appear here." />;
}
