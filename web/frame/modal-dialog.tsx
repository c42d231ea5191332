"use client";

import { useId, useLayoutEffect, useRef, type ReactNode } from "react";

import { cn } from "./cn";
import { Button } from "./ui/button";

export interface ModalDialogProps {
  open: boolean;
  title: ReactNode;
  children?: ReactNode;
  onClose: () => void;
  testId?: string;
  initialFocusSelector?: string;
  dismissible?: boolean;
}

/** A native modal dialog: the sheet with its heading while open, nothing while closed. */
export function ModalDialog({
  open,
  title,
  children,
  onClose,
  testId,
  initialFocusSelector,
  dismissible = true,
}: ModalDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const headingId = useId();
  const pressedOutside = useRef(false);
  // The handlers always see the latest props.
  const latest = useRef({ onClose, open, dismissible });
  latest.current = { onClose, open, dismissible };

  // Before the rest of the same update takes focus: a dialog closing as another sheet appears hands
  // focus back first, so the new sheet's own focus stands.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
      if (initialFocusSelector) {
        const target = dialog.querySelector<HTMLElement>(initialFocusSelector);
        target?.focus();
        if (target instanceof HTMLInputElement && target.type === "text") target.select();
      }
    } else if (!open && dialog.open) {
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
    }
  }, [open, initialFocusSelector]);

  return (
    <dialog
      ref={ref}
      className="modal-dialog"
      data-testid={testId}
      aria-labelledby={headingId}
      onCancel={(event) => {
        event.preventDefault();
        if (latest.current.dismissible) latest.current.onClose();
      }}
      onClose={() => {
        const { open: stillOpen, dismissible: canDismiss, onClose: close } = latest.current;
        if (!stillOpen) return;
        if (canDismiss) close();
        else ref.current?.showModal?.();
      }}
      onPointerDown={(event) => {
        pressedOutside.current = event.target === ref.current;
      }}
      onClick={(event) => {
        const outside = event.target === ref.current && pressedOutside.current;
        pressedOutside.current = false;
        if (outside && latest.current.dismissible) latest.current.onClose();
      }}
    >
      {open && (
        <div className="modal-dialog__sheet">
          <h2 id={headingId} className="font-heading text-2xl text-navy">
            {title}
          </h2>
          {children}
        </div>
      )}
    </dialog>
  );
}

export interface ConfirmRequest {
  title: string;
  message: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  alternateLabel?: string;
  destructive?: boolean;
  noticeOnly?: boolean;
}

export type ConfirmAnswer = boolean | "alternate";

export function ConfirmDialog({
  request,
  onAnswer,
}: {
  request: ConfirmRequest | null;
  onAnswer: (answer: ConfirmAnswer) => void;
}) {
  return (
    <ModalDialog
      open={request !== null}
      title={request?.title ?? ""}
      onClose={() => onAnswer(false)}
      testId="confirm-dialog"
      initialFocusSelector={
        request?.noticeOnly ? "[data-testid=confirm-dialog-confirm]" : "[data-testid=confirm-dialog-cancel]"
      }
    >
      {request && (
        <>
          <div className="mt-3">{request.message}</div>
          <div className="mt-6 flex flex-wrap justify-end gap-2">
            {!request.noticeOnly && (
              <Button variant="outline" data-testid="confirm-dialog-cancel" onClick={() => onAnswer(false)}>
                {request.cancelLabel ?? "Cancel"}
              </Button>
            )}
            {request.alternateLabel && (
              <Button variant="outline" data-testid="confirm-dialog-alternate" onClick={() => onAnswer("alternate")}>
                {request.alternateLabel}
              </Button>
            )}
            <Button
              data-testid="confirm-dialog-confirm"
              className={cn(request.destructive && "modal-dialog__danger")}
              onClick={() => onAnswer(true)}
            >
              {request.confirmLabel}
            </Button>
          </div>
        </>
      )}
    </ModalDialog>
  );
}
