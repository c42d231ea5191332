"use client";

import { useRef, useState } from "react";

import { dragWidth, keyStep, type GrowDirection } from "./panes";

export interface ResizeHandleProps {
  label: string;
  grows: GrowDirection;
  value: number | null;
  limits: () => { min: number; max: number };
  measure: () => number;
  onResize: (width: number) => void;
  testId?: string;
}

/** A focusable separator: dragged with the primary button, or moved by arrow keys along its axis. */
export function ResizeHandle({ label, grows, value, limits, measure, onResize, testId }: ResizeHandleProps) {
  const drag = useRef<{ x: number; start: number; limits: { min: number; max: number } } | null>(null);
  const [measured, setMeasured] = useState(0);
  const bounds = limits();
  const now = value ?? measured;
  const horizontal = grows === "left" || grows === "right";
  return (
    <div
      role="separator"
      tabIndex={0}
      aria-label={label}
      aria-orientation={horizontal ? "vertical" : "horizontal"}
      aria-valuemin={bounds.min}
      aria-valuemax={bounds.max}
      aria-valuenow={Math.round(now)}
      aria-valuetext={`${Math.round(now)} pixels`}
      className={`resize-handle resize-handle--${grows}`}
      data-testid={testId}
      onFocus={() => setMeasured(measure())}
      onKeyDown={(event) => {
        const step = keyStep(event.key, event.shiftKey, grows);
        if (step === null) return;
        event.preventDefault();
        const l = limits();
        onResize(Math.min(l.max, Math.max(l.min, measure() + step)));
      }}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        event.currentTarget.setPointerCapture?.(event.pointerId);
        drag.current = { x: horizontal ? event.clientX : event.clientY, start: measure(), limits: limits() };
      }}
      onPointerMove={(event) => {
        const started = drag.current;
        if (!started) return;
        const movement = (horizontal ? event.clientX : event.clientY) - started.x;
        onResize(dragWidth(started.start, movement, grows, started.limits));
      }}
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
    />
  );
}
