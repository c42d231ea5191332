import { cn } from "../cn";

/** The family's mark (four quarter-ring arcs around a four-pointed star) and its word-mark. */
export function BrandMark({ className, compact = false }: { className?: string; compact?: boolean }) {
  return (
    <span className={cn("inline-flex items-center gap-2", className)}>
      <svg viewBox="0 0 200 200" width="32" height="32" aria-hidden="true" focusable="false">
        <g fill="none" strokeWidth="14" strokeLinecap="round">
          <path d="M100 22 A78 78 0 0 1 178 100" stroke="#2F6B73" />
          <path d="M178 100 A78 78 0 0 1 100 178" stroke="#0B2D4A" />
          <path d="M100 178 A78 78 0 0 1 22 100" stroke="#2F6B73" />
          <path d="M22 100 A78 78 0 0 1 100 22" stroke="#0B2D4A" />
        </g>
        <path d="M100 48 L112 88 L152 100 L112 112 L100 152 L88 112 L48 100 L88 88 Z" fill="#0B2D4A" />
      </svg>
      <span className={cn("font-heading text-xl leading-none", compact && "sr-only")} role="img" aria-label="Calvenmark">
        <span className="font-bold text-navy">Calven</span>
        <span className="font-medium text-[#4B5C6B]">mark</span>
      </span>
    </span>
  );
}
