// A layer of the singing screen that fails to draw is dropped on its own: the song plays on, the
// other layers stay, and the error goes to the console with the layer's name.
import type { ErrorInfo, ReactNode } from "react";
import { ErrorBoundary } from "react-error-boundary";

export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function LayerBoundary({
  layer,
  onError,
  resetKeys,
  children,
}: {
  /** Names the layer in the log ("lyrics", "background"). */
  layer: string;
  /** Called once the layer has been dropped. */
  onError?: (error: unknown) => void;
  /** A change of any of these draws the layer again. */
  resetKeys?: unknown[];
  children: ReactNode;
}) {
  const report = (error: unknown, info: ErrorInfo) => {
    console.error(`[player] The ${layer} layer failed to draw and is left out: ${errorText(error)}`, error, info.componentStack ?? "");
    onError?.(error);
  };
  return (
    <ErrorBoundary fallback={null} onError={report} resetKeys={resetKeys}>
      {children}
    </ErrorBoundary>
  );
}
