import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Notes of the bundler that ask nothing of whoever builds: the packages' "use client" lines (a
// server-rendering hint that a page bundle drops) and their tree-shaking comments that the
// bundler cannot place (it removes them).
const quietWarnings = new Set(["MODULE_LEVEL_DIRECTIVE", "INVALID_ANNOTATION"]);

// No React plugin: esbuild's automatic JSX runtime is all the build needs, and it keeps the
// toolchain small. The build is deterministic (no timestamps, stable chunk names) so that the
// shell and the remote server can embed client/dist byte for byte.
export default defineConfig({
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    // The desktop program and the remote-control server embed the bundle, and it is read from
    // the disk, never over a network: a chunk's size does not matter to loading, but what the
    // page evaluates at its start does, so the screens it does not open with are chunks of their
    // own (loaded by ui/loadWhenShown.tsx).
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      onwarn(warning, warn) {
        if (warning.code && quietWarnings.has(warning.code)) return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Each wait inside a test has its own deadline; the whole test's limit only ends one that
    // hangs. Five seconds, the default, is within reach of a long test on a busy machine.
    testTimeout: 30_000,
  },
});
