import { useQueryClient } from "@tanstack/react-query";
import { Copy, GripHorizontal, Minus, X } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { translate } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { configQuery } from "@/queries/resources";
import {
  fullscreenChangeEvent,
  isWindowFullscreen,
  setWindowFullscreen,
  windowControls,
} from "@/transport/hostHelpers";
import { callCommand } from "@/transport/transport";
import { isSessionPlaybackWindow } from "@/queries/launcher";

/** The desktop window's frame: first show, F11, and the title bar of the undecorated window. */
export function WindowFrame({ children }: { children: ReactNode }) {
  const [fullscreen, setFullscreen] = useState(false);
  const client = useQueryClient();

  useEffect(() => {
    callCommand("frontend_ready").catch(() => undefined);
    const read = () => {
      isWindowFullscreen()
        .then(setFullscreen)
        .catch(() => undefined);
    };
    read();
    window.addEventListener(fullscreenChangeEvent, read);
    return () => window.removeEventListener(fullscreenChangeEvent, read);
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "F11") return;
      event.preventDefault();
      Promise.all([isWindowFullscreen(), callCommand("load_config")])
        .then(([current, config]) => {
          const next = !current;
          setWindowFullscreen(next).catch(() => undefined);
          callCommand("save_config", { config: { ...config, fullscreen: next } })
            .then((saved) => client.setQueryData(configQuery().queryKey, saved))
            .catch(() => undefined);
        })
        .catch(() => undefined);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [client]);

  return (
    <div className="window-frame">
      <TitleBar fullscreen={fullscreen} />
      <div className="window-content">{children}</div>
    </div>
  );
}

function TitleBar({ fullscreen }: { fullscreen: boolean }) {
  useLanguage();
  const session = isSessionPlaybackWindow();
  const offset = fullscreen || session ? "0px" : "2rem";
  useEffect(() => {
    document.documentElement.style.setProperty("--titlebar-offset", offset);
    return () => {
      document.documentElement.style.removeProperty("--titlebar-offset");
    };
  }, [offset]);
  if (fullscreen) return null;
  const drag = (event: React.MouseEvent) => {
    if (event.button === 0) windowControls.startDrag().catch(() => undefined);
  };
  const buttons = (
    <div className="titlebar-buttons">
      <button type="button" aria-label={translate("shared.window.titleBar.minimize")} onClick={() => windowControls.minimize().catch(() => undefined)}>
        <Minus size={14} />
      </button>
      <button type="button" aria-label={translate("shared.window.titleBar.maximize")} onClick={() => windowControls.toggleMaximize().catch(() => undefined)}>
        <Copy size={12} />
      </button>
      <button type="button" aria-label={translate("common.actions.close")} onClick={() => windowControls.close().catch(() => undefined)}>
        <X size={14} />
      </button>
    </div>
  );
  if (session) {
    return (
      <div className="titlebar-floating">
        <button type="button" className="titlebar-handle" title={translate("shared.window.titleBar.dragPlaybackWindow")} aria-label={translate("shared.window.titleBar.dragPlaybackWindow")} onMouseDown={drag}>
          <GripHorizontal size={14} />
        </button>
        {buttons}
      </div>
    );
  }
  return (
    <div className="titlebar">
      <div className="titlebar-drag" onMouseDown={drag} />
      {buttons}
    </div>
  );
}
