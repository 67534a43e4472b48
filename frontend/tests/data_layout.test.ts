// The page's layout module against the case file the program's own functions run too
// (tests/app/page_layout_test.cpp): the files the page reads by path, the takes it lists and the
// PDF names it shows.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import {
  archivedTakeName,
  eventsFileName,
  indexFolderName,
  manifestFileName,
  modelsFolderName,
  plainFileName,
  textSidecarPath,
} from "../src/api/session_layout";
import { dataRootPath, sessionFilePath } from "../src/state/library";

type Layout = {
  session_files: { file: string; parts: string[] }[];
  data_root_paths: { path: string; parts: string[] }[];
  text_sidecars: { pdf: string; sidecar: string }[];
  archived_takes: { stamp: string; n: number; name: string; taken_at: string }[];
  not_archived_takes: string[];
  plain_file_names: { name: string; plain: boolean }[];
};
const layout = JSON.parse(
  readFileSync(join(import.meta.dirname, "..", "..", "tests", "shared", "data_layout.json"), "utf8"),
) as Layout;

const root = "/home/student/Tessaverdin";
const meta = { course: "Physics", session_id: "Physics_2026-12-15_191937" };

describe("the page reads each file where the program puts it", () => {
  const sessionFiles: Record<string, string> = { events: eventsFileName };
  test.each(layout.session_files.map((c) => [c.file, c] as const))("%s", (file, c) => {
    expect(sessionFiles[file], `the page names no session file "${file}"`).toBeDefined();
    expect(sessionFilePath(root, meta, sessionFiles[file])).toBe(
      dataRootPath(root, meta.course, meta.session_id, ...c.parts),
    );
  });

  const rootPaths: Record<string, string[]> = {
    index_manifest: [indexFolderName, manifestFileName],
    models: [modelsFolderName],
  };
  test.each(layout.data_root_paths.map((c) => [c.path, c] as const))("%s", (path, c) => {
    expect(rootPaths[path], `the page names no data-root path "${path}"`).toBeDefined();
    expect(rootPaths[path]).toEqual(c.parts);
  });

  test.each(layout.text_sidecars.map((c) => [c.pdf, c] as const))("the text sidecar of %s", (_, c) => {
    expect(textSidecarPath(sessionFilePath(root, meta, c.pdf))).toBe(sessionFilePath(root, meta, c.sidecar));
  });
});

describe("the takes the page lists are the ones the archive names", () => {
  test.each(layout.archived_takes.map((c) => [c.name, c] as const))("%s", (name, c) => {
    expect(archivedTakeName(name)).toEqual({ takenAt: c.taken_at, n: c.n });
  });
  test.each(layout.not_archived_takes.map((n) => [n] as const))("%s is no take", (name) => {
    expect(archivedTakeName(name)).toBeNull();
  });
});

describe("the page shows every PDF name the program joins to the folder, and no other", () => {
  test.each(layout.plain_file_names.map((c) => [JSON.stringify(c.name), c] as const))("%s", (_, c) => {
    expect(plainFileName(c.name)).toBe(c.plain);
  });
});
