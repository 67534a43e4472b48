// The lint's rule that the views (screens/ and components/) ask the program only through state/:
// each case is a small module linted as if it sat at `file`, with the rules it must break. A rule
// whose pattern matches nothing passes every file of the tree as well, so only these cases show
// that it refuses anything at all.
import { join } from "node:path";
import { ESLint } from "eslint";
import { describe, expect, test } from "vitest";

const frontend = join(import.meta.dirname, "..");
const eslint = new ESLint({ cwd: frontend });
const watched = new Set(["@typescript-eslint/no-restricted-imports", "no-restricted-syntax"]);

async function brokenRules(file: string, code: string): Promise<string[]> {
  const [r] = await eslint.lintText(code, { filePath: join(frontend, file) });
  return r.messages.flatMap((m) => (m.ruleId !== null && watched.has(m.ruleId) ? [m.ruleId] : []));
}

const imports = "@typescript-eslint/no-restricted-imports";
const syntax = "no-restricted-syntax";

describe("a view that asks the program directly is refused by the lint", () => {
  test.each<[string, string, string, string[]]>([
    [
      "a screen importing a value of api/",
      "src/screens/session/Probe.tsx",
      'import { audioFilters } from "../../api/file_kinds";\nexport const f = audioFilters;\n',
      [imports],
    ],
    [
      "a component importing a value of api/",
      "src/components/Probe.tsx",
      'import { mediaUrl } from "../api/assets";\nexport const u = mediaUrl("x");\n',
      [imports],
    ],
    [
      "a screen importing the api bundle's index",
      "src/screens/settings/Probe.tsx",
      'import { builtVersion } from "../../api";\nexport const v = builtVersion;\n',
      [imports],
    ],
    [
      "a screen calling a command through app.api",
      "src/screens/home/Probe.tsx",
      "export const go = (app: { api: { exportJson(): void } }) => app.api.exportJson();\n",
      [syntax],
    ],
    [
      "a component taking a plug-in from app.services",
      "src/components/Probe.tsx",
      "export const go = (app: { services: { x: number } }) => app.services.x;\n",
      [syntax],
    ],
    [
      "a screen taking the api out of the app model",
      "src/screens/models/Probe.tsx",
      "export function go(app: { api: number }) {\n  const { api } = app;\n  return api;\n}\n",
      [syntax],
    ],
    [
      "a screen importing types of api/",
      "src/screens/session/Probe.tsx",
      'import type { SessionMeta } from "../../api";\nexport const t = (m: SessionMeta) => m.course;\n',
      [],
    ],
    [
      "a screen importing a type by name",
      "src/screens/session/review/Probe.tsx",
      'import { type Provider } from "../../../api";\nexport const p: Provider = "whisper";\n',
      [],
    ],
    [
      "a slide view importing a value of api/",
      "src/slides/Probe.tsx",
      'import { assetUrl } from "../api/assets";\nexport const u = assetUrl("x");\n',
      [imports],
    ],
    [
      "a slide view calling a command through app.api",
      "src/slides/Probe.tsx",
      "export const go = (app: { api: { backfillSlideText(): void } }) => app.api.backfillSlideText();\n",
      [syntax],
    ],
    [
      "a state module importing a value of api/",
      "src/state/probe.ts",
      'import { audioFilters } from "../api/file_kinds";\nexport const f = audioFilters;\n',
      [],
    ],
    [
      "a slide engine importing a value of api/",
      "src/slides/probe.ts",
      'import { readAsset } from "../api/assets";\nexport const r = readAsset;\n',
      [],
    ],
    [
      "a screen reading another object's api-named field",
      "src/screens/home/Probe.tsx",
      "export const n = (x: { apiary: number }) => x.apiary;\n",
      [],
    ],
  ])("%s", async (_, file, code, rules) => {
    expect(await brokenRules(file, code)).toEqual(rules);
  });
});
