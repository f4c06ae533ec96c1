import { startTransition, useCallback, useState } from "react";

/**
 * An element as state, for components that need it in their effects (a windowed list's scroller),
 * and the ref that sets it. A state set from a ref callback renders again at once, inside the
 * commit that mounted the element and in the same task, with that render's effects after it: set
 * as a transition, that render is a task of its own.
 */
export function useElementState<T extends Element>(): [T | null, (element: T | null) => void] {
  const [element, setElement] = useState<T | null>(null);
  const ref = useCallback((next: T | null) => startTransition(() => setElement(next)), []);
  return [element, ref];
}
