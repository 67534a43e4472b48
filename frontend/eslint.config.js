// Lint of the front end: typescript-eslint's recommended rules, the rules of hooks (Preact's hooks
// follow React's), no import circles between our own modules, type-only imports included (a
// circle makes the load order decide what a module sees), and imports going one way between the
// folders of src/ (README.md), and the views asking the program only through state/ (below).
// Formatting is prettier's (.prettierrc.json), checked beside this (scripts/lint).
import js from "@eslint/js";
import { fileURLToPath, URL } from "node:url";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// For each folder of src/, the folders above it, which it may not import from: the screens sit on
// top, the api layer at the bottom. Only the app model (state/app.ts), which builds the slides'
// state, reaches into slides/ from state/.
const above = {
  api: ["state", "slides", "components", "screens", "rules", "util"],
  util: ["state", "slides", "components", "screens", "rules"],
  rules: ["slides", "components", "screens"],
  state: ["slides", "components", "screens"],
  components: ["slides", "screens"],
  slides: ["screens"],
};
const zones = Object.entries(above).map(([folder, upper]) => ({
  target: folder === "state" ? "./src/state/!(app).ts" : `./src/${folder}`,
  from: upper.map((f) => `./src/${f}`),
  message: `src/${folder} may not import from the folders above it (see README.md).`,
}));
zones.push({
  target: "./src/state/app.ts",
  from: ["./src/components", "./src/screens"],
  message: "The app model may not import the window's pieces.",
});

// The views (screens/, components/ and the slides' components, slides/*.tsx) reach the program
// only through state/ (and the slides' own state, slides/state.ts): they read its signals and
// call its methods. So they import nothing from api/ but its types (`import type`, or `type` on
// each name), and never take the api bundle from the app model (`app.api`, `app.services`,
// `const { api } = useApp()`). The slides' engines and models (slides/*.ts) work on the program's
// files and may.
const viewsThroughState = {
  files: ["src/screens/**/*.{ts,tsx}", "src/components/**/*.{ts,tsx}", "src/slides/**/*.tsx"],
  rules: {
    "@typescript-eslint/no-restricted-imports": [
      "error",
      {
        patterns: [
          {
            regex: "^(\\.\\./)+api(/|$)",
            allowTypeImports: true,
            message: "A view asks the program through state/; from api/ it imports only types.",
          },
        ],
      },
    ],
    "no-restricted-syntax": [
      "error",
      ...["api", "services"].flatMap((name) => [
        {
          selector: `MemberExpression[property.name='${name}']`,
          message: `A view asks the program through state/, not through \`${name}\`.`,
        },
        {
          selector: `ObjectPattern > Property[key.name='${name}']`,
          message: `A view asks the program through state/, not through \`${name}\`.`,
        },
      ]),
    ],
  },
};

export default tseslint.config(
  { ignores: ["node_modules/", "dist/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  viewsThroughState,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "import-x": importX, "react-hooks": reactHooks },
    settings: {
      // Without these the rule parses no TypeScript module and so sees no circle at all.
      "import-x/extensions": [".ts", ".tsx"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".mjs"] })],
    },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "import-x/no-cycle": ["error", { includeTypes: true }],
      "import-x/no-restricted-paths": ["error", { basePath: fileURLToPath(new URL(".", import.meta.url)), zones }],
    },
  },
);
