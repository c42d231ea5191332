import { LegacyProjectLinkForwarder } from "@/frame";

export default function NotFound() {
  return <LegacyProjectLinkForwarder />;
}
