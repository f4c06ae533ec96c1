import { QueryClient } from "@tanstack/react-query";

/**
 * One cache per page. Failed queries retry three times with growing delays (TanStack's own
 * min(1000 × 2^n, 30 s)); mutations never retry; interval refetches pause while the page is hidden.
 */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: 3, staleTime: 0, refetchOnWindowFocus: true, refetchIntervalInBackground: false },
      mutations: { retry: false },
    },
  });
}
