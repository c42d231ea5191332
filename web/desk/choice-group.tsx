"use client";

/** A labelled row of toggle buttons, one pressed: sizes, corners and placements of the tool panels. */
export function ChoiceGroup<T extends string>({
  label,
  hint,
  options,
  value,
  disabled,
  onChange,
  testIdPrefix,
}: {
  label: string;
  hint?: string;
  options: readonly { value: T; label: string }[];
  value: T;
  disabled?: boolean;
  onChange: (value: T) => void;
  testIdPrefix?: string;
}) {
  return (
    <div role="group" aria-label={label} className="choice-group">
      <span className="choice-group__label">{label}</span>
      {hint && <span className="choice-group__hint">{hint}</span>}
      <span className="choice-group__options">
        {options.map((option) => (
          <button
            key={option.value}
            type="button"
            className="choice-group__option"
            aria-pressed={option.value === value}
            disabled={disabled}
            data-testid={testIdPrefix ? `${testIdPrefix}-${option.value}` : undefined}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </button>
        ))}
      </span>
    </div>
  );
}
