// Files the window tests make at test time (a recording that sounds like speech; the PDFs are in
// pdf_fixture.mjs), data trees filled through the program's own headless driver, and the event
// log a session's folder holds.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { invokeInOrder } from "./webdriver.mjs";

// The 44-byte header of a 16-bit PCM WAV file of `dataBytes` bytes of samples.
export function wavHeader(rate, channels, dataBytes) {
  const head = Buffer.alloc(44);
  head.write("RIFF", 0, "latin1");
  head.writeUInt32LE(36 + dataBytes, 4);
  head.write("WAVEfmt ", 8, "latin1");
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * channels * 2, 28);
  head.writeUInt16LE(channels * 2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36, "latin1");
  head.writeUInt32LE(dataBytes, 40);
  return head;
}

// A mono 16-bit PCM WAV file around `data` (the samples, little-endian).
export function monoWav(data, rate) {
  return Buffer.concat([wavHeader(rate, 1, data.length), data]);
}

// A mono 16-bit WAV that sounds like speech to a speech model's ear: a voiced source (harmonics
// of a gliding pitch) shaped by two formants that move from syllable to syllable, in syllables of
// about a fifth of a second with short gaps, and breath pauses between phrases.
export function speechLikeWav(seconds, rate = 16000) {
  const n = Math.floor(seconds * rate);
  const data = Buffer.alloc(n * 2);
  const vowels = [
    [730, 1090],
    [270, 2290],
    [530, 1840],
    [300, 870],
    [660, 1720],
  ];
  let phase = 0;
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    const syllable = Math.floor(t / 0.22);
    const inSyllable = (t % 0.22) / 0.22;
    const phrasePause = t % 2.4 > 2.0;
    const env = phrasePause || inSyllable > 0.8 ? 0 : Math.sin((Math.PI * inSyllable) / 0.8);
    const [f1, f2] = vowels[syllable % vowels.length];
    const f0 = 120 + 25 * Math.sin(2 * Math.PI * 0.7 * t);
    phase += (2 * Math.PI * f0) / rate;
    let v = 0;
    for (let h = 1; h * f0 < 4000; h++) {
      const f = h * f0;
      const gain = 1 / (1 + ((f - f1) / 90) ** 2) + 0.6 / (1 + ((f - f2) / 120) ** 2) + 0.02;
      v += gain * Math.sin(h * phase);
    }
    data.writeInt16LE(Math.max(-32767, Math.min(32767, Math.round(v * env * 5000))), i * 2);
  }
  return monoWav(data, rate);
}

// Runs invocations through the headless driver one after the other and fails on the first
// refusal; answers the values.
export async function invokeAll(home, calls) {
  const answers = await invokeInOrder(home, calls);
  for (const a of answers) if ("err" in a) throw new Error(`${calls[a.id - 1].cmd}: ${a.err}`);
  return answers.map((a) => a.ok);
}

// The lines of a session folder's events.jsonl, parsed; none while the file does not exist.
export function lines(dir) {
  const f = join(dir, "events.jsonl");
  return existsSync(f) ? readFileSync(f, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
}

// The log of a three-hour lecture in which `n` markers were set, each with a note, evenly over
// the lecture, with a slide change every four and a half minutes: the program's line form, in
// time order, as one text.
export function markerLog(n, lectureMs = 3 * 3600 * 1000) {
  const out = [];
  const slides = 40;
  for (let i = 0; i < slides; i++) {
    const at = Math.floor((i * lectureMs) / slides);
    out.push({ at, line: JSON.stringify({ slide_page: i + 1, t: "slide_change", timestamp_ms: at }) });
  }
  for (let i = 0; i < n; i++) {
    const at = Math.floor((i * lectureMs) / n);
    out.push({ at, line: JSON.stringify({ marker: i % 7 === 0 ? "⭐" : "📍", note: `point ${i} about photosynthesis`, t: "marker", timestamp_ms: at }) });
  }
  out.sort((a, b) => a.at - b.at);
  return out.map((l) => l.line).join("\n") + "\n";
}
