import { StrictMode, startTransition } from "react";
import { createRoot } from "react-dom/client";
import { bootstrapPage } from "./boot";
import { Root } from "./Root";
import { formatNumber, initLanguage } from "@/i18n/core";
import { createQueryClient } from "@/queries/client";
import { isDesktopHost } from "@/transport/host";
import { createBrowserTransport, createDesktopTransport, installTransport } from "@/transport/transport";
import "./styles.css";

// Before the first render: the stored language, the transport, and no native context menu.
initLanguage(window.__QUILLBORANT_APP_CONFIG__?.language);
installTransport(isDesktopHost ? createDesktopTransport() : createBrowserTransport());
document.addEventListener("contextmenu", (event) => event.preventDefault());
// The page's first formatted number loads the browser's number-formatting data, tens of
// milliseconds: a task of its own while the page waits for its bootstrap, not part of a render.
setTimeout(() => formatNumber(0));

async function start(): Promise<void> {
  await bootstrapPage();
  // In a browser the bootstrap may have brought the stored language.
  initLanguage(window.__QUILLBORANT_APP_CONFIG__?.language);
  const root = document.getElementById("root");
  if (!root) throw new Error("Missing application root");
  // As a transition, the first render yields to the browser between components rather than
  // holding the main thread for the whole tree.
  startTransition(() => {
    createRoot(root).render(
      <StrictMode>
        <Root client={createQueryClient()} />
      </StrictMode>,
    );
  });
}

void start();
