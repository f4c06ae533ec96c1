import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { Tooltip } from "radix-ui";
import { BrowserRouter, Route, Routes } from "react-router";
import { Toaster } from "sonner";
import { useLanguage } from "@/i18n/react";
import { NavInputProvider } from "@/nav/NavInput";
import { MainApp } from "./MainApp";
import { ThemeProvider } from "@/ui/theme";
import { loadWhenShown } from "@/ui/loadWhenShown";

// The phone page is a page of its own: the desktop window does not evaluate it at its start.
const PhoneApp = loadWhenShown(() => import("./PhoneApp").then((module) => module.PhoneApp));

export function isPhonePath(pathname: string): boolean {
  return pathname.replace(/\/+$/, "") === "/q";
}

export function Root({ client }: { client: QueryClient }) {
  useLanguage();
  return (
    <NavInputProvider>
      <QueryClientProvider client={client}>
        {isPhonePath(window.location.pathname) ? (
          <ThemeProvider initial="dark">
            <Tooltip.Provider>
              <BrowserRouter>
                <Routes>
                  <Route path="/q" element={<PhoneApp />} />
                </Routes>
              </BrowserRouter>
              <Toaster position="bottom-center" />
            </Tooltip.Provider>
          </ThemeProvider>
        ) : (
          <MainApp />
        )}
      </QueryClientProvider>
    </NavInputProvider>
  );
}
