// PDFs made at test time: pages of Helvetica text, and pages that are only a picture (an 8-bit
// grey image, no text objects), the picture made by rasterising a text page with pdftoppm so its
// letters are real glyphs that OCR can read.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

const esc = (s) => s.replace(/[\\()]/g, (c) => `\\${c}`);

// pages: [{ lines: ["...", ...], size?: 28 } | { image: { width, height, gray: Buffer } }], each
// with `box: [width, height]` in points when it is not the 720 x 540 of a landscape slide
export function makePdf(pages) {
  const objects = [];
  const add = (body) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add(null);
  const tree = add(null);
  const font = add(Buffer.from("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  const kids = [];
  for (const p of pages) {
    const [W, H] = p.box ?? [720, 540];
    let content;
    let resources;
    if (p.image) {
      const { width, height, gray } = p.image;
      const data = deflateSync(gray);
      const img = add(Buffer.concat([Buffer.from(`<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length ${data.length} >>\nstream\n`), data, Buffer.from("\nendstream")]));
      content = `q ${W} 0 0 ${H} 0 0 cm /Im1 Do Q`;
      resources = `<< /XObject << /Im1 ${img} 0 R >> >>`;
    } else {
      const size = p.size ?? 28;
      content = p.lines.map((l, i) => `BT /F1 ${size} Tf 60 ${H - 90 - i * size * 1.6} Td (${esc(l)}) Tj ET`).join("\n");
      resources = `<< /Font << /F1 ${font} 0 R >> >>`;
    }
    const c = add(Buffer.from(`<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`));
    kids.push(add(Buffer.from(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 ${W} ${H}] /Resources ${resources} /Contents ${c} 0 R >>`)));
  }
  objects[catalog - 1] = Buffer.from(`<< /Type /Catalog /Pages ${tree} 0 R >>`);
  objects[tree - 1] = Buffer.from(`<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`);
  const parts = [Buffer.from("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "latin1")];
  const offsets = [];
  let at = parts[0].length;
  objects.forEach((body, i) => {
    offsets.push(at);
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), body, Buffer.from("\nendobj\n")]);
    parts.push(chunk);
    at += chunk.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`)].join("");
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${at}\n%%EOF\n`));
  return Buffer.concat(parts);
}

// A picture of `lines` in large type, as grey pixels.
export function rasterise(lines, { size = 44, dpi = 100, box } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "tv-raster-"));
  try {
    writeFileSync(join(dir, "text.pdf"), makePdf([{ lines, size, box }]));
    execFileSync("pdftoppm", ["-gray", "-r", String(dpi), "-f", "1", "-l", "1", "-singlefile", join(dir, "text.pdf"), join(dir, "page")]);
    const pgm = readFileSync(join(dir, "page.pgm"));
    // P5 <width> <height> <max>\n then the pixels.
    const header = pgm.subarray(0, 64).toString("latin1").match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/);
    if (!header) throw new Error("pdftoppm wrote no PGM");
    const [, w, h] = header.map(Number);
    return { width: w, height: h, gray: pgm.subarray(header[0].length, header[0].length + w * h) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
