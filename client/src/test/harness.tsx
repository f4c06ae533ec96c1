import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { Toaster } from "sonner";
import { NavInputProvider } from "@/nav/NavInput";
import { MenuFocusProvider } from "@/nav/MenuFocus";
import { installTransport, type EventHandler, type Transport } from "@/transport/transport";

export type Handler = (args: unknown) => unknown;

/** A transport whose commands answer from a table and whose events the test emits. */
export function fakeTransport(handlers: Record<string, Handler>) {
  const calls: { name: string; args: unknown }[] = [];
  const listeners = new Map<string, Set<EventHandler>>();
  const transport: Transport = {
    call: async (name, args) => {
      calls.push({ name, args });
      const handler = handlers[name];
      if (!handler) throw new Error(`unknown command ${name}`);
      return handler(args);
    },
    beacon: () => undefined,
    listen: async (name, handler) => {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    channel: () => ({ __channel: 0, onmessage: null, toJSON: () => ({ __channel: 0 }) }),
  };
  installTransport(transport);
  return {
    calls,
    callsOf: (name: string) => calls.filter((c) => c.name === name).map((c) => c.args),
    emit: (name: string, payload: unknown) => listeners.get(name)?.forEach((h) => h({ payload })),
  };
}

export function freshClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { retry: false, gcTime: Infinity }, mutations: { retry: false } } });
}

export function renderWithProviders(ui: ReactNode, { client = freshClient(), path = "/" }: { client?: QueryClient; path?: string } = {}) {
  const result = render(
    <NavInputProvider>
      <QueryClientProvider client={client}>
        <Tooltip.Provider>
          <MenuFocusProvider>
            <MemoryRouter initialEntries={[path]}>{ui}</MemoryRouter>
          </MenuFocusProvider>
          <Toaster />
        </Tooltip.Provider>
      </QueryClientProvider>
    </NavInputProvider>,
  );
  return { ...result, client };
}
