"use client";

import { useEffect, useLayoutEffect, useRef } from "react";

import { menuPosition, nextEnabledItem } from "./desk-menu";

export interface DeskMenuItem {
  label: string;
  disabled?: boolean;
  run: () => void;
}

export interface OpenMenu {
  targetId: string;
  x: number;
  y: number;
  opener: HTMLElement | null;
}

/** A small menu at a point: the first enabled item takes focus; Escape, Tab, outside presses, resizes and scrolls close it. */
export function DeskMenu({ menu, items, label, onClose }: { menu: OpenMenu; items: DeskMenuItem[]; label: string; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const at = menuPosition(menu, items.length, { width: window.innerWidth, height: window.innerHeight });
  const enabled = items.map((item) => !item.disabled);
  const buttons = () => [...(ref.current?.querySelectorAll<HTMLButtonElement>("[role=menuitem]") ?? [])];

  useLayoutEffect(() => {
    const first = nextEnabledItem(enabled, -1, 1);
    if (first >= 0) buttons()[first]?.focus();
    // Only when the menu opens at another target.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [menu.targetId, menu.x, menu.y]);

  useEffect(() => {
    const press = (event: PointerEvent) => {
      const target = event.target as Node;
      if (ref.current?.contains(target) || menu.opener?.contains(target)) return;
      onClose();
    };
    const close = () => onClose();
    document.addEventListener("pointerdown", press, true);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [menu.opener, onClose]);

  const returnFocus = () => {
    if (menu.opener?.isConnected) menu.opener.focus();
  };

  return (
    <div
      ref={ref}
      role="menu"
      aria-label={label}
      className="desk-menu"
      style={{ left: at.x, top: at.y }}
      data-testid="desk-menu"
      onKeyDown={(event) => {
        const list = buttons();
        const current = list.indexOf(document.activeElement as HTMLButtonElement);
        if (event.key === "Escape") {
          event.preventDefault();
          onClose();
          returnFocus();
        } else if (event.key === "Tab") {
          onClose();
        } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
          event.preventDefault();
          const next = nextEnabledItem(enabled, current, event.key === "ArrowDown" ? 1 : -1);
          if (next >= 0) list[next]?.focus();
        }
      }}
    >
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          className="desk-menu__item"
          disabled={item.disabled}
          onClick={() => {
            returnFocus();
            onClose();
            item.run();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
