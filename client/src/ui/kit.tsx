// Small building blocks over Radix primitives, shared by every screen.
import { Dialog as RadixDialog, Select as RadixSelect, Tooltip as RadixTooltip } from "radix-ui";
import { Check, ChevronDown, Loader2 } from "lucide-react";
import { createContext, forwardRef, useContext, useState, type ButtonHTMLAttributes, type KeyboardEvent, type ReactNode, type Ref } from "react";

type Variant = "default" | "secondary" | "outline" | "ghost" | "destructive";

export const Button = forwardRef(function Button(
  {
    variant = "default",
    size = "md",
    focused = false,
    className = "",
    ...rest
  }: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant; size?: "sm" | "md" | "icon"; focused?: boolean },
  ref: Ref<HTMLButtonElement>,
) {
  return (
    <button
      ref={ref}
      type="button"
      className={`btn btn-${variant} btn-${size} ${focused ? "nav-focus" : ""} ${className}`}
      {...rest}
    />
  );
});

export function Spinner({ label }: { label?: string }) {
  return <Loader2 className="spin" size={16} aria-label={label} aria-hidden={label ? undefined : true} />;
}

/**
 * True inside a row of a long list that has not been pointed at or focused yet: its tooltips and
 * context menus are left out until then, since mounting them for every row that scrolls past costs
 * more than drawing the row. The row then draws them, and its controls are mounted anew.
 */
export const OverlaysDeferred = createContext(false);

export function Tooltip({ content, children, side = "top" }: { content: ReactNode; children: ReactNode; side?: "top" | "right" | "bottom" | "left" }) {
  if (useContext(OverlaysDeferred)) return children;
  return (
    <RadixTooltip.Root delayDuration={300}>
      <RadixTooltip.Trigger asChild>{children}</RadixTooltip.Trigger>
      <RadixTooltip.Portal>
        <RadixTooltip.Content className="tooltip" side={side} sideOffset={4}>
          {content}
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
}

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  hideDescription?: boolean;
  children?: ReactNode;
  footer?: ReactNode;
  /** The footer's buttons are one row of the keyboard and gamepad navigation (left and right). */
  footerRow?: boolean;
  outsideCloses?: boolean;
  className?: string;
  contentRef?: Ref<HTMLDivElement>;
  passthrough?: boolean;
  /** Escape in a `passthrough` dialog, whose controls keep the keyboard from the navigation. */
  onEscape?: () => void;
}

/** Left and Right move between the buttons of a dialog's footer that has the keyboard. */
function moveAlongFooter(event: KeyboardEvent<HTMLDivElement>) {
  if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
  const active = document.activeElement;
  const footer = active instanceof HTMLButtonElement ? active.closest(".dialog-footer") : null;
  if (!footer || !event.currentTarget.contains(footer)) return;
  const buttons = [...footer.querySelectorAll<HTMLButtonElement>("button:not([disabled])")];
  const next = buttons[buttons.indexOf(active as HTMLButtonElement) + (event.key === "ArrowRight" ? 1 : -1)];
  event.preventDefault();
  next?.focus();
}

export function Dialog({
  open,
  onOpenChange,
  title,
  description,
  hideDescription = false,
  children,
  footer,
  footerRow = false,
  outsideCloses = true,
  className = "",
  contentRef,
  passthrough = false,
  onEscape,
}: DialogProps) {
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="dialog-overlay" />
        <RadixDialog.Content
          ref={contentRef}
          className={`dialog ${className}`}
          data-nav-passthrough={passthrough ? "" : undefined}
          onEscapeKeyDown={(event) => {
            // Escape belongs to the navigation layer, which turns it into Back (a passthrough
            // dialog keeps it from there: Escape does only what its `onEscape` says, nothing in
            // the set-up); inside a text field it only takes the focus away.
            event.preventDefault();
            const active = document.activeElement;
            if (active instanceof HTMLElement && (active.tagName === "TEXTAREA" || active.tagName === "INPUT")) active.blur();
            else if (passthrough) onEscape?.();
          }}
          onKeyDown={passthrough ? moveAlongFooter : undefined}
          onPointerDownOutside={(event) => {
            if (!outsideCloses) event.preventDefault();
          }}
          onInteractOutside={(event) => {
            if (!outsideCloses) event.preventDefault();
          }}
        >
          <RadixDialog.Title className="dialog-title">{title}</RadixDialog.Title>
          {description !== undefined ? (
            <RadixDialog.Description className={hideDescription ? "sr-only" : "dialog-description"}>
              {description}
            </RadixDialog.Description>
          ) : (
            <RadixDialog.Description className="sr-only">{title}</RadixDialog.Description>
          )}
          {children}
          {footer ? (
            <div className="dialog-footer" data-nav-row={footerRow ? "" : undefined}>
              {footer}
            </div>
          ) : null}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

export interface SelectOption {
  value: string;
  label: ReactNode;
}

export function Select({
  value,
  onValueChange,
  options,
  label,
  placeholder,
  heading,
  disabled,
  focused = false,
  actionsIndex,
}: {
  value: string | undefined;
  onValueChange: (value: string) => void;
  options: readonly SelectOption[];
  label: string;
  placeholder?: string;
  heading?: string;
  disabled?: boolean;
  focused?: boolean;
  /** Its place in a screen's row of keyboard-reachable actions. */
  actionsIndex?: number;
}) {
  const [open, setOpen] = useState(false);
  return (
    <RadixSelect.Root value={value} onValueChange={onValueChange} disabled={disabled} open={open} onOpenChange={setOpen}>
      <RadixSelect.Trigger
        className={`select-trigger ${focused ? "nav-focus" : ""}`}
        aria-label={label}
        data-actions-index={actionsIndex}
        // A click without a pointer (the keyboard's confirm, a script) opens the menu too; Radix
        // opens on a pointer's press and ignores such clicks once a mouse has pressed it.
        onClick={(event) => {
          if (event.detail === 0 && !disabled) setOpen(true);
        }}
      >
        <RadixSelect.Value placeholder={placeholder} />
        <RadixSelect.Icon>
          <ChevronDown size={14} />
        </RadixSelect.Icon>
      </RadixSelect.Trigger>
      <RadixSelect.Portal>
        <RadixSelect.Content className="select-content" position="popper" sideOffset={4}>
          <RadixSelect.Viewport>
            <RadixSelect.Group>
              {heading ? <RadixSelect.Label className="select-heading">{heading}</RadixSelect.Label> : null}
              {options.map((option) => (
                <RadixSelect.Item key={option.value} value={option.value} className="select-item">
                  <RadixSelect.ItemText>{option.label}</RadixSelect.ItemText>
                  <RadixSelect.ItemIndicator className="select-indicator">
                    <Check size={12} />
                  </RadixSelect.ItemIndicator>
                </RadixSelect.Item>
              ))}
            </RadixSelect.Group>
          </RadixSelect.Viewport>
        </RadixSelect.Content>
      </RadixSelect.Portal>
    </RadixSelect.Root>
  );
}

export function EmptyState({ icon, title, text, children }: { icon?: ReactNode; title: string; text: string; children?: ReactNode }) {
  return (
    <div className="empty-state">
      {icon}
      <h2>{title}</h2>
      <p>{text}</p>
      {children ? <div className="empty-actions">{children}</div> : null}
    </div>
  );
}
