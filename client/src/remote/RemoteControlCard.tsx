// The desktop's pairing card: the phone remote's link and QR code, in a card on hover and in a
// dialog on click.
import { useQuery } from "@tanstack/react-query";
import { HoverCard } from "radix-ui";
import { Check, Copy, QrCode } from "lucide-react";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { translate } from "@/i18n/core";
import { openDialog } from "@/ui/dialogMode";
import { remoteControlQuery } from "@/queries/resources";
import { Button, Spinner } from "@/ui/kit";

/** How long the copy button says the link was copied. */
export const copiedForMs = 1500;

/** The code and the link, as far as the pairing answer is known. */
export function RemoteControlCode({ large = false }: { large?: boolean }) {
  const info = useQuery(remoteControlQuery());
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), copiedForMs);
    return () => window.clearTimeout(timer);
  }, [copied]);
  if (info.isLoading) {
    return (
      <div className={`qr-box ${large ? "large" : ""}`}>
        <Spinner />
      </div>
    );
  }
  if (info.data === undefined && !info.isError) return null;
  const url = info.data?.url;
  const svg = info.data?.qrSvg;
  if (!url || !svg) return <p className="muted">{translate("remote.control.unavailable")}</p>;
  const label = translate(copied ? "remote.control.copied" : "remote.control.copyLink");
  return (
    <div className="qr-view">
      <img className={`qr-box ${large ? "large" : ""}`} src={`data:image/svg+xml;utf8,${encodeURIComponent(svg)}`} alt={translate("remote.control.title")} />
      <div className="qr-link-row">
        <code className="small qr-link">{url}</code>
        <Button
          size="sm"
          variant="outline"
          onClick={() =>
            navigator.clipboard
              .writeText(url)
              .then(() => setCopied(true))
              .catch(() => toast.error(translate("remote.control.copyFailed")))
          }
        >
          {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />} {label}
        </Button>
      </div>
    </div>
  );
}

/** The sidebar's button: hovering shows the card, a click opens the larger dialog. */
export function RemoteControlCard({ focused, navIndex }: { focused: boolean; navIndex: number }) {
  return (
    <HoverCard.Root openDelay={120} closeDelay={60}>
      <HoverCard.Trigger asChild>
        <Button
          variant="ghost"
          size="icon"
          data-sidebar-nav-index={navIndex}
          focused={focused}
          aria-label={translate("remote.control.openLabel")}
          onClick={() => openDialog("remote-control")}
        >
          <QrCode size={16} />
        </Button>
      </HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content className="hover-card" side="right" sideOffset={8}>
          <strong>{translate("remote.control.title")}</strong>
          <p className="small">{translate("remote.control.description")}</p>
          <RemoteControlCode />
        </HoverCard.Content>
      </HoverCard.Portal>
    </HoverCard.Root>
  );
}
