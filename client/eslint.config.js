import { readFileSync } from "node:fs";
import js from "@eslint/js";
import boundaries from "eslint-plugin-boundaries";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const mapFile = "client/src/README.md";

/** The layer map of src/README.md: each folder with the folders it may import. */
function readLayerMap() {
  const text = readFileSync(new URL("./src/README.md", import.meta.url), "utf8");
  const block = /```layers\n([\s\S]*?)```/.exec(text);
  if (!block) throw new Error(`${mapFile} has no layers block`);
  const lines = [];
  for (const raw of block[1].split("\n")) {
    const line = raw.replace(/#.*/, "");
    if (line.trim() === "") continue;
    if (/^\s/.test(line) && lines.length > 0) lines[lines.length - 1] += " " + line.trim();
    else lines.push(line.trim());
  }
  const uses = new Map();
  for (const line of lines) {
    const colon = line.indexOf(":");
    if (colon < 0) throw new Error(`${mapFile}: a map line needs a colon: ${line}`);
    const allowed = line.slice(colon + 1).split(/\s+/).filter(Boolean);
    for (const name of line.slice(0, colon).split(/[\s,]+/).filter(Boolean)) uses.set(name, allowed);
  }
  for (const [name, allowed] of uses) {
    for (const other of allowed) if (!uses.has(other)) throw new Error(`${mapFile}: ${name} uses ${other}, which has no line`);
  }
  return uses;
}

const layers = readLayerMap();
const folders = [...layers.keys()];

const elements = folders.map((name) => ({ type: name, pattern: `src/${name}` }));

function refusal(name, allowed) {
  const feature = allowed.includes("queries") && !["app", "test"].includes(name);
  const hint = feature
    ? "features meet in src/app; what two features share moves down to a foundation or to queries"
    : "a layer never imports one above it; what both need moves down";
  return `src/{{from.type}} may not import src/{{to.type}}: the layer map in ${mapFile} lets ${name} use ${allowed.join(" ") || "no other folder"}; ${hint}`;
}

const policies = [
  ...folders.map((name) => {
    const allowed = layers.get(name);
    const refused = folders.filter((other) => other !== name && !allowed.includes(other));
    return {
      from: { element: { type: name } },
      allow: { to: { element: { types: [name, ...allowed] } } },
      ...(refused.length > 0 ? { disallow: { to: { element: { types: refused } } } } : {}),
      message: refusal(name, allowed),
    };
  }),
  // Shared test support is for tests only.
  { disallow: { to: { element: { type: "test" } } }, message: "only test files may import src/test, the tests' shared support" },
  { from: { file: { categories: "test" } }, allow: { to: { element: { type: "test" } } } },
];

export default tseslint.config(
  { ignores: ["dist", "node_modules", "e2e/out"] },
  {
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    files: ["**/*.{ts,tsx}"],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // The layers of src/README.md.
    files: ["src/**/*.{ts,tsx}"],
    plugins: { boundaries },
    settings: {
      "import/resolver": { typescript: { project: "./tsconfig.json" } },
      "boundaries/elements": elements,
      "boundaries/files": [{ pattern: "src/**/*.test.{ts,tsx}", category: "test" }],
    },
    rules: {
      "boundaries/dependencies": ["error", { default: "disallow", policies }],
      // Every file of src belongs to a folder of the map.
      "boundaries/no-unknown-files": "error",
    },
  },
  {
    files: ["e2e/**/*.mjs", "scripts/**/*.mjs"],
    extends: [js.configs.recommended],
    // Page functions passed to page.evaluate run in the browser.
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
);
