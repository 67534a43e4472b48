// Reads the window's screenshots: a PNG decoder for the 8-bit RGB and RGBA pictures that
// WebKitWebDriver returns, and comparisons of a rectangle of two pictures, so that a window test
// can tell what the student sees from what is only in the page's tree.
import { inflateSync } from "node:zlib";

const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

// { width, height, channels, data } with the rows unfiltered, `channels` bytes a pixel.
export function decodePng(bytes) {
  if (!bytes.subarray(0, 8).equals(signature)) throw new Error("not a PNG picture");
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  for (let at = 8; at + 8 <= bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const depth = body[8];
      const colour = body[9];
      const interlace = body[12];
      channels = { 2: 3, 6: 4 }[colour] ?? 0;
      if (depth !== 8 || channels === 0 || interlace !== 0) throw new Error(`PNG of depth ${depth}, colour type ${colour}, interlace ${interlace} is not read here`);
    } else if (type === "IDAT") {
      idat.push(body);
    } else if (type === "IEND") {
      break;
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const data = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? data[out + x - channels] : 0;
      const b = y > 0 ? data[out - stride + x] : 0;
      const c = x >= channels && y > 0 ? data[out - stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`unknown PNG row filter ${filter}`);
      data[out + x] = v & 0xff;
    }
  }
  return { width, height, channels, data };
}

// The share (0..1) of the pixels inside `rect` (CSS pixels of a page `cssWidth` wide) whose
// colour differs between the two pictures by more than `threshold` in some channel.
export function changedShare(before, after, rect, cssWidth, threshold = 6) {
  if (before.width !== after.width || before.height !== after.height) throw new Error(`pictures of ${before.width}x${before.height} and ${after.width}x${after.height}`);
  const scale = before.width / cssWidth;
  const x0 = Math.max(0, Math.floor(rect.left * scale));
  const y0 = Math.max(0, Math.floor(rect.top * scale));
  const x1 = Math.min(before.width, Math.ceil(rect.right * scale));
  const y1 = Math.min(before.height, Math.ceil(rect.bottom * scale));
  let changed = 0;
  let all = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const i = (y * before.width + x) * before.channels;
      const j = (y * after.width + x) * after.channels;
      all++;
      for (let k = 0; k < 3; k++) {
        if (Math.abs(before.data[i + k] - after.data[j + k]) > threshold) {
          changed++;
          break;
        }
      }
    }
  }
  return all === 0 ? 0 : changed / all;
}
