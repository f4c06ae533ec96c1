// Small form controls of the settings and set-up screens: a labelled row, a slider and a check box.
import { Checkbox as RadixCheckbox, Slider as RadixSlider } from "radix-ui";
import { Check } from "lucide-react";
import type { ReactNode } from "react";

export function SettingRow({ label, description, children }: { label: string; description?: ReactNode; children: ReactNode }) {
  return (
    <div className="setting-row" data-nav-row="">
      <div className="setting-text">
        <div className="setting-label">{label}</div>
        {description ? <div className="setting-description muted">{description}</div> : null}
      </div>
      <div className="setting-control">{children}</div>
    </div>
  );
}

export function Slider({
  label,
  value,
  min,
  max,
  step,
  onChange,
  disabled,
  valueRow,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
  disabled?: boolean;
  /** The setting that left and right step while the keyboard or gamepad focus is here. */
  valueRow?: string;
}) {
  return (
    // A slider is a row of its own: left and right step its value, so a control beside it in its
    // setting's row is reached by up and down.
    <RadixSlider.Root
      className="slider"
      data-nav-row=""
      data-value-row={valueRow}
      value={[value]}
      min={min}
      max={max}
      step={step}
      disabled={disabled}
      onValueChange={(values) => {
        const next = values[0];
        if (next !== undefined) onChange(next);
      }}
    >
      <RadixSlider.Track className="slider-track">
        <RadixSlider.Range className="slider-range" />
      </RadixSlider.Track>
      <RadixSlider.Thumb className="slider-thumb" aria-label={label} />
    </RadixSlider.Root>
  );
}

export function CheckBox({
  label,
  checked,
  onChange,
  disabled = false,
  focused = false,
}: {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  /** The keys' ring is on it. */
  focused?: boolean;
}) {
  return (
    <label className="check-box">
      <RadixCheckbox.Root
        className={`check-box-root ${focused ? "nav-focus" : ""}`}
        checked={checked}
        disabled={disabled}
        onCheckedChange={(state) => onChange(state === true)}
        aria-label={label}
      >
        <RadixCheckbox.Indicator>
          <Check size={12} />
        </RadixCheckbox.Indicator>
      </RadixCheckbox.Root>
      <span>{label}</span>
    </label>
  );
}
