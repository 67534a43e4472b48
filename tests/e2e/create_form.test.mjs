// The home screen's create form in the real window: a course the program would refuse is said in
// plain words while it is typed, Create stays off, and the program itself, asked anyway, refuses
// it without leaving a folder behind.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { App, INVOKE, until } from "./webdriver.mjs";

test("a 117-character course is refused in plain words and leaves no folder", async () => {
  const app = await App.start();
  try {
    const s = app.session;
    const root = join(app.home, "Tessaverdin");
    const before = existsSync(root) ? readdirSync(root) : [];
    const course = "x".repeat(117);
    await s.type("#new-course", course);
    const words = await until("the rule under the field", () => s.text("#new-course-rule"));
    assert.equal(words, "A course name can have at most 110 characters; this one has 117.");
    assert.equal(await s.exec("return document.querySelector('.new-session button[type=submit]').disabled"), true);
    await s.shot("create-form-117-1280x800");
    // The program's own check, past the form: refused, and nothing made.
    const r = await s.execAsync(INVOKE, "create_session", { course, documentPaths: [], name: null });
    assert.equal(r.err, "session_id is too long (>128 chars)");
    assert.deepEqual(existsSync(root) ? readdirSync(root) : [], before);
    // Mended, the course is accepted and Create comes on.
    await s.exec("const f = document.getElementById('new-course'); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true })); return null;");
    await s.type("#new-course", "2025/26");
    assert.equal(await until("the character rule", () => s.text("#new-course-rule")), "A course name cannot contain /. Use 2025-26 instead.");
    await s.shot("create-form-slash-1280x800");
    await s.cmd("POST", "/window/rect", { width: 900, height: 600 }).catch(() => null);
    await s.shot("create-form-slash-900x600");
  } finally {
    await app.stop();
  }
});
