// Files the window tests make at test time: small but valid PDFs (pages of Helvetica text, or a
// page that is one picture, with no text for an extraction to find), and data trees filled
// through the program's own headless driver.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

import { invokeHeadless } from "./webdriver.mjs";

function pdfString(s) {
  return `(${s.replace(/[()\\]/g, (c) => `\\${c}`)})`;
}

// `pages`: each either { lines: [text, ...], size } (ASCII, in points; 18 unless given) or { image: { width, height, gray } } with
// one byte per pixel, drawn over the whole page. Returns the file's bytes.
export function makePdf(pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add(null);
  const tree = add(null);
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const kids = [];
  for (const p of pages) {
    let content;
    let resources;
    if (p.image) {
      const { width, height, gray } = p.image;
      const data = deflateSync(gray);
      const img = add(
        Buffer.concat([
          Buffer.from(`<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length ${data.length} >>\nstream\n`, "latin1"),
          data,
          Buffer.from("\nendstream", "latin1"),
        ]),
      );
      content = "q 612 0 0 792 0 0 cm /Im1 Do Q\n";
      resources = `<< /XObject << /Im1 ${img} 0 R >> >>`;
    } else {
      const size = p.size ?? 18;
      content = p.lines.map((l, i) => `BT /F1 ${size} Tf 72 ${720 - Math.round(size * 1.6) * i} Td ${pdfString(l)} Tj ET\n`).join("");
      resources = `<< /Font << /F1 ${font} 0 R >> >>`;
    }
    const stream = add(`<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}endstream`);
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] /Resources ${resources} /Contents ${stream} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;

  const parts = [Buffer.from("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", "latin1")];
  let size = parts[0].length;
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(size);
    const b = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`, "latin1"), Buffer.isBuffer(body) ? body : Buffer.from(body, "latin1"), Buffer.from("\nendobj\n", "latin1")]);
    parts.push(b);
    size += b.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`)].join("");
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${size}\n%%EOF\n`, "latin1"));
  return Buffer.concat(parts);
}

// A page-sized picture of `lines` in large type: a text page rendered by poppler's pdftoppm, so
// the word is there for an OCR to read and not for a text extraction.
export function pictureOf(lines, dpi = 72) {
  const dir = mkdtempSync(join(tmpdir(), "tv-picture-"));
  try {
    const src = join(dir, "text.pdf");
    writeFileSync(src, makePdf([{ lines, size: 56 }]));
    execFileSync("pdftoppm", ["-gray", "-r", String(dpi), "-singlefile", src, join(dir, "page")]);
    return readPgm(readFileSync(join(dir, "page.pgm")));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function readPgm(b) {
  const m = b.toString("latin1", 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+255\s/);
  if (!m) throw new Error("pdftoppm did not write a PGM");
  const width = Number(m[1]);
  const height = Number(m[2]);
  return { width, height, gray: b.subarray(m[0].length, m[0].length + width * height) };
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
  const head = Buffer.alloc(44);
  head.write("RIFF", 0, "latin1");
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8, "latin1");
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36, "latin1");
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

// Runs invocations through the headless driver and fails on the first refusal.
export async function invokeAll(home, calls) {
  const lines = await invokeHeadless(home, calls);
  const answers = lines.filter((l) => "id" in l);
  for (const a of answers) if ("err" in a) throw new Error(`${calls[a.id - 1].cmd}: ${a.err}`);
  return answers.sort((a, b) => a.id - b.id).map((a) => a.ok);
}
