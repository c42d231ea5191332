"use client";

import { FolderPlus } from "lucide-react";
import { useId, useState, type FormEvent } from "react";

import { Button, ModalDialog, type ButtonProps } from "@/frame";
import { PROJECT_TYPE_LABEL, type ProjectType } from "@/projects";

export const NEW_PROJECT_TYPES: readonly { type: ProjectType; explanation: string; example: string }[] = [
  {
    type: "discovery-production",
    explanation: "Bates-number documents you send to the other side, and export them as a production.",
    example: "Discovery response – Request 1",
  },
  {
    type: "exhibit-set",
    explanation: "Pull exhibits for one hearing, keeping their Bates numbers, and export the binder and exhibit list.",
    example: "Pendente lite hearing – Nov 1, 2026",
  },
  { type: "record-packet", explanation: "Stamp records as they arrive and put them in one packet.", example: "School records" },
  { type: "general", explanation: "Anything else: stamp records, number pages, or label exhibits.", example: "Working file" },
];

export const PROJECT_NAME_PROBLEM = "Give the project a name, for example the hearing and its date.";
const MAX_NAME = 80;

export interface NewProjectButtonProps {
  className?: string;
  variant?: ButtonProps["variant"];
  /** The open case's name, or null ("this case"). */
  caseName: string | null;
  disabled: boolean;
  runAfterProjectRename(action: () => unknown): void;
  createProject(type: ProjectType, name: string): Promise<unknown>;
}

export function NewProjectButton({
  className,
  variant = "outline",
  caseName,
  disabled,
  runAfterProjectRename,
  createProject,
}: NewProjectButtonProps) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [type, setType] = useState<ProjectType>("discovery-production");
  const [problem, setProblem] = useState<string | null>(null);
  const fieldId = useId();
  const problemId = useId();
  const example = NEW_PROJECT_TYPES.find((t) => t.type === type)?.example ?? "";

  const start = () => {
    setName("");
    setType("discovery-production");
    setProblem(null);
    setOpen(true);
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = name.trim();
    if (!trimmed) {
      setProblem(PROJECT_NAME_PROBLEM);
      return;
    }
    setOpen(false);
    runAfterProjectRename(() => createProject(type, trimmed));
  };

  return (
    <>
      <Button variant={variant} className={className} disabled={disabled} onClick={start}>
        <FolderPlus className="size-4" aria-hidden="true" />
        New project…
      </Button>
      <ModalDialog open={open} title="New project" onClose={() => setOpen(false)} testId="new-project-dialog" initialFocusSelector="input[type=text]">
        <form onSubmit={submit} noValidate>
          <p className="mt-2 text-ink">
            {`A project is one piece of work in ${caseName ?? "this case"}: a discovery response, a hearing, a trial. Each keeps its own files, numbers, and exports.`}
          </p>
          <label htmlFor={fieldId} className="mt-4 block font-medium text-navy">
            Project name
          </label>
          <input
            id={fieldId}
            type="text"
            className="mt-1 h-9 w-full rounded border border-input px-2 text-navy outline-none focus-visible:ring-2 focus-visible:ring-ring"
            maxLength={MAX_NAME}
            placeholder={`For example: ${example}`}
            value={name}
            aria-invalid={problem ? true : undefined}
            aria-describedby={problem ? problemId : undefined}
            onChange={(event) => {
              setName(event.target.value);
              setProblem(null);
            }}
          />
          {problem && (
            <p id={problemId} role="alert" className="mt-2 text-destructive">
              {problem}
            </p>
          )}
          <fieldset className="mt-4">
            <legend className="font-medium text-navy">What is it for?</legend>
            <div className="mt-2 grid gap-2">
              {NEW_PROJECT_TYPES.map((choice) => (
                <label key={choice.type} className="flex items-start gap-2 rounded border border-border px-3 py-2 focus-within:ring-2 focus-within:ring-ring">
                  <input
                    type="radio"
                    name="new-project-type"
                    className="mt-1"
                    value={choice.type}
                    checked={type === choice.type}
                    onChange={() => setType(choice.type)}
                  />
                  <span>
                    <strong className="text-navy">{PROJECT_TYPE_LABEL[choice.type]}</strong>
                    <span className="block text-sm text-ink">{choice.explanation}</span>
                  </span>
                </label>
              ))}
            </div>
          </fieldset>
          <div className="mt-6 flex justify-end gap-2">
            <Button variant="outline" onClick={() => setOpen(false)}>
              Cancel
            </Button>
            <Button type="submit">Create project</Button>
          </div>
        </form>
      </ModalDialog>
    </>
  );
}
