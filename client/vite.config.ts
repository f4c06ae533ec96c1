import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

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
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
  },
});
