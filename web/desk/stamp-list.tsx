"use client";

import { useState } from "react";

import { Button, downloadBytes, stampFileName } from "@/frame";
import { errorText, fieldZone, formatFieldWhen, stampDownloadBytes, type StampRecord } from "@/engine";
import type { DeskStamp } from "./deps";

export const RECORD_DOWNLOAD_FAILED = "That record could not be downloaded.";

export function stampedAtText(iso: string | undefined): string {
  if (!iso) return "";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "";
  return `Stamped ${date.toLocaleString("en-US", { dateStyle: "medium", timeStyle: "short" })}`;
}

export function emptyStampListText(projectName: string, desktop: boolean): string {
  return desktop
    ? `No stamps yet in ${projectName}. Each one is kept in the case folder on this Mac. Nothing is stored on a server.`
    : `No stamps yet in ${projectName}. They stay in this browser until you clear them. Nothing is stored on a server.`;
}

export interface SessionStampListProps {
  stamps: readonly DeskStamp[];
  projectName: string;
  activeId: string | null;
  onReopen: (record: DeskStamp) => void;
  onDelete: (record: DeskStamp) => void;
  onAddToPacket?: (recordId: string) => void;
  disabled: boolean;
  preview: number;
  desktop: boolean;
}

export function SessionStampList(props: SessionStampListProps) {
  const { stamps, preview } = props;
  const [unfolded, setUnfolded] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  if (stamps.length === 0) {
    return <p className="stamp-list__empty">{emptyStampListText(props.projectName, props.desktop)}</p>;
  }
  const folds = preview > 0 && stamps.length > preview;
  const shown = folds && !unfolded ? stamps.slice(0, preview) : stamps;
  const download = async (record: DeskStamp) => {
    setProblem(null);
    try {
      const bytes = await stampDownloadBytes(record as StampRecord);
      downloadBytes(bytes, stampFileName(record.id), "Stamped records");
    } catch (error) {
      setProblem(errorText(error, RECORD_DOWNLOAD_FAILED));
    }
  };
  return (
    <div className="stamp-list" data-testid="session-stamp-list">
      {problem && (
        <p role="alert" className="desk-problem">
          {problem}
        </p>
      )}
      <ul>
        {shown.map((record) => (
          <StampRow key={record.id} record={record} current={record.id === props.activeId} {...props} onDownload={download} />
        ))}
      </ul>
      {folds && (
        <Button variant="link" size="sm" onClick={() => setUnfolded(!unfolded)}>
          {unfolded ? "Hide full list" : `Show all ${stamps.length}`}
        </Button>
      )}
    </div>
  );
}

function StampRow({
  record,
  current,
  onReopen,
  onDelete,
  onAddToPacket,
  onDownload,
  disabled,
}: SessionStampListProps & { record: DeskStamp; current: boolean; onDownload: (record: DeskStamp) => void }) {
  const f = record.fields;
  return (
    <li className="stamp-row" data-current={current || undefined} data-testid="stamp-row">
      <p className="font-mono font-bold text-navy">
        {record.id}
        {current && <span className="stamp-row__tag">Open now</span>}
      </p>
      <p>{f.who}</p>
      <p>{f.what}</p>
      <p>{`Happened ${formatFieldWhen(f.happenedOn, f.happenedTime, fieldZone(f, "happened"))}`}</p>
      <p>{`Saved ${formatFieldWhen(f.savedOn, f.savedTime, fieldZone(f, "saved"))}`}</p>
      {record.sourceName && <p>{record.sourceName}</p>}
      <p className="text-ink">{stampedAtText(record.createdAtIso)}</p>
      <div className="stamp-row__actions">
        <Button size="xs" variant="outline" disabled={disabled} onClick={() => onReopen(record)}>
          Reopen
        </Button>
        <Button size="xs" variant="outline" disabled={disabled} onClick={() => onDownload(record)}>
          Download
        </Button>
        {onAddToPacket && (
          <Button size="xs" variant="outline" disabled={disabled} onClick={() => onAddToPacket(record.id)}>
            Add to packet
          </Button>
        )}
        <Button size="xs" variant="outline" disabled={disabled} aria-label={`Delete ${record.id} from visit`} onClick={() => onDelete(record)}>
          Delete from visit
        </Button>
      </div>
    </li>
  );
}
