// Lint of the front end: typescript-eslint's recommended rules, the rules of hooks (Preact's hooks
// follow React's), and no import circles between our own modules, type-only imports included: a
// circle makes the load order decide what a module sees. Formatting is prettier's
// (.prettierrc.json), checked beside this (scripts/lint).
import js from "@eslint/js";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config({ ignores: ["node_modules/", "dist/"] }, js.configs.recommended, ...tseslint.configs.recommended, {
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
  },
});
