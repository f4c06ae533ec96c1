// Builds a small test page (an index.html and its script) with the application's modules under
// "@/", for suites and benchmarks that drive one module in Chromium.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const src = fileURLToPath(new URL("../src", import.meta.url));

export async function buildPage(root, outDir) {
  await build({
    configFile: false,
    root,
    logLevel: "warn",
    resolve: { alias: { "@": src } },
    esbuild: { jsx: "automatic" },
    build: { outDir, emptyOutDir: true },
  });
  return join(outDir, "index.html");
}
