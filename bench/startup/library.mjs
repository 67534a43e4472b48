// A data folder of many sessions for the home screen's figure: courses of sessions with their
// session.json (a few documents each), a short event log, and an audio.wav whose header announces
// a lecture of 40 to 100 minutes (the file is sparse: only the header is written).
import { closeSync, mkdirSync, openSync, writeFileSync, writeSync, ftruncateSync } from "node:fs";
import { join } from "node:path";

import { wavHeader } from "../../tests/e2e/fixtures.mjs";

const pad = (n) => String(n).padStart(2, "0");

export function writeLibrary(home, sessions = 500, courses = 20) {
  const root = join(home, "Tessaverdin");
  let k = 0;
  for (let c = 0; c < courses; c++) {
    const course = `Course ${pad(c + 1)} Lectures`;
    for (let i = 0; i < Math.ceil(sessions / courses) && k < sessions; i++, k++) {
      const day = new Date(Date.UTC(2024, 0, 1, 9, 0, 0) + k * 3_600_000);
      const iso = day.toISOString().slice(0, 19);
      const id = `${course.replace(/ /g, "_")}_${iso.slice(0, 10)}_${iso.slice(11).replace(/:/g, "")}`;
      const dir = join(root, course, id);
      mkdirSync(dir, { recursive: true });
      const documents = Array.from({ length: k % 4 }, (_, d) => ({
        id: `doc_${d}`,
        title: `Slides ${d + 1}`,
        original_filename: `slides-${d + 1}.pdf`,
        pdf_filename: `slides-${d + 1}.pdf`,
        kind: "pdf",
        viewable: true,
        error: null,
      }));
      const meta = {
        session_id: id,
        course,
        date: iso.slice(0, 10),
        created_at: `${iso}Z`,
        audio_file: "audio.wav",
        documents,
        uuid: `00000000-0000-4000-8000-${String(k).padStart(12, "0")}`,
        name: k % 3 === 0 ? "" : `Lecture ${i + 1}`,
      };
      writeFileSync(join(dir, "session.json"), JSON.stringify(meta, null, 2));
      writeFileSync(join(dir, "events.jsonl"), `{"marker":"📍","note":"","t":"marker","timestamp_ms":${1000 * k}}\n`);
      const minutes = 40 + (k % 61);
      const data = minutes * 60 * 48000 * 2 * 2;
      const fd = openSync(join(dir, "audio.wav"), "w");
      try {
        writeSync(fd, wavHeader(48000, 2, data));
        ftruncateSync(fd, 44 + data);
      } finally {
        closeSync(fd);
      }
    }
  }
}
