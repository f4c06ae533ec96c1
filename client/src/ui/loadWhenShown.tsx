import { lazy, Suspense, type ComponentType } from "react";

/**
 * A component whose module loads the first time it is shown, drawing nothing until then: what the
 * page does not open with stays out of the work of its start.
 */
export function loadWhenShown<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(() => load().then((component) => ({ default: component })));
  return function LoadedWhenShown(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
