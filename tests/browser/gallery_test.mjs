// The gallery's page in a real browser: the system's Chromium, driven by
// playwright-core (which downloads no browser of its own), opens the page
// that `quarv gallery` wrote from the file system, as a user would.
//
//   node gallery_test.mjs QUARV WORKDIR [--samples MAKE_SAMPLES] [--measure [N,...]]
//
// With --samples, the sample textures (DXT1, DXT5, ARGB8, RGBA8 arrows)
// join the tree too, decoded by the page as any other.
// Exit 0: passed; 1: failed; 77: skipped (no Chromium, no driver, or a
// Chromium that cannot start here), with the reason printed.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

const SKIP = 77;
const [quarv, work, ...flags] = process.argv.slice(2);
const measure = flags.includes('--measure');
// --measure [N,N...]: the sizes of the pages timed (100,000 and 1,000,000 by default).
const measureAt = flags.indexOf('--measure');
const measureCounts = measure && flags[measureAt + 1] && /^[0-9,]+$/.test(flags[measureAt + 1])
  ? flags[measureAt + 1].split(',').filter(Boolean).map(Number) : [100000, 1000000];
const makeSamples = flags.includes('--samples') ? flags[flags.indexOf('--samples') + 1] : null;
if (!quarv || !work) {
  console.error('usage: node gallery_test.mjs QUARV WORKDIR [--samples MAKE_SAMPLES] [--measure [N,...]]');
  process.exit(2);
}

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  console.log(`skipped: playwright-core is not installed (npm ci in tests/browser): ${error.message}`);
  process.exit(SKIP);
}

function findOnPath(names) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(folder, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}
const browserPath = process.env.QUARV_CHROMIUM || findOnPath(['chromium', 'chromium-browser']);
if (!browserPath) {
  console.log('skipped: no chromium on PATH (Debian: apt-get install chromium)');
  process.exit(SKIP);
}

// ---- the tree: small assets built byte by byte -------------------------
const tagAt = 300;
function be32(buffer, at, value) { buffer.writeUInt32BE(value >>> 0, at); }
// An uncompressed texture as the asset stores it: the sides 143 and 139
// bytes before the tag, the texels 43 bytes after it, in Morton order (x in
// the even bits of a texel's number). `texel(x, y)` gives each one's RGBA.
function texelAsset(tag, width, height, texel) {
  const texels = width * height * 4;
  const bytes = Buffer.alloc(tagAt + 43 + texels);
  bytes.write('QUAR', 0, 'latin1');
  be32(bytes, 72, texels);
  be32(bytes, tagAt - 143, width);
  be32(bytes, tagAt - 139, height);
  bytes.write(tag, tagAt, 'latin1');
  for (let i = 0; i < width * height; ++i) {
    let x = 0, y = 0;
    for (let bit = 0; bit < 16; ++bit) {
      x |= ((i >> (2 * bit)) & 1) << bit;
      y |= ((i >> (2 * bit + 1)) & 1) << bit;
    }
    bytes.set(texel(x, y), tagAt + 43 + i * 4);
  }
  return bytes;
}
// One colour, so that the texel order does not matter.
function flatAsset(tag, width, height, rgba) { return texelAsset(tag, width, height, () => rgba); }
// A DXT1 texture whose payload holds `levels` whole mip levels of black blocks.
function dxt1Asset(width, height, levels) {
  let payload = 0;
  for (let k = 0, w = width, h = height; k < levels; ++k, w = Math.max(1, w >> 1), h = Math.max(1, h >> 1)) {
    payload += Math.ceil(w / 4) * Math.ceil(h / 4) * 8;
  }
  const bytes = Buffer.alloc(tagAt + 42 + payload);
  bytes.write('QUAR', 0, 'latin1');
  be32(bytes, 72, payload);
  be32(bytes, tagAt - 143, width);
  be32(bytes, tagAt - 139, height);
  bytes.write('DXT1', tagAt, 'latin1');
  return bytes;
}

// PNG files: written for the full-size images beside some assets, read for
// the browser's screenshots.
var crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngOf(width, height, texel) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) raw.set(texel(x, y), y * (width * 4 + 1) + 1 + x * 4);
  }
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
// 8-bit RGB or RGBA, not interlaced: what Chromium's screenshots are.
function decodePng(png) {
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20), type = png[25];
  const channels = type === 6 ? 4 : 3;
  const parts = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at), name = png.toString('latin1', at + 4, at + 8);
    if (name === 'IDAT') parts.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(parts));
  const stride = width * channels, out = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? row[x - channels] : 0, b = previous[x], c = x >= channels ? previous[x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const add = filter === 1 ? a : filter === 2 ? b : filter === 3 ? (a + b) >> 1 : filter === 4 ? (pa <= pb && pa <= pc ? a : pb <= pc ? b : c) : 0;
      row[x] = (row[x] + add) & 255;
    }
    for (let x = 0; x < width; ++x) {
      out.set([row[x * channels], row[x * channels + 1], row[x * channels + 2], channels === 4 ? row[x * channels + 3] : 255], (y * width + x) * 4);
    }
    previous = row;
  }
  return { width, height, at: (x, y) => [...out.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)] };
}

fs.rmSync(work, { recursive: true, force: true });
const tree = path.join(work, 'tree');
const out = path.join(work, 'gallery');
fs.mkdirSync(path.join(tree, 'a<'), { recursive: true });
fs.mkdirSync(path.join(tree, 'walls'), { recursive: true });
fs.mkdirSync(path.join(tree, 'Game Data', 'Textures', 'Props'), { recursive: true });
const hostileImg = '<img src=x onerror=alert(1)>.quarv';
const hostileScript = 'script><img src=x onerror=alert(2)>.quarv';  // below a folder "a<": "a</script><img ...>"
const quotes = `it's "quoted" & <b>bold<b>.quarv`;
const longName = 'crate_wooden_large_weathered_variant_07_diffuse.quarv';
const longBelow = ['Game Data', 'Textures', 'Props', longName].join(path.sep);
const checker = (x, y) => ((x ^ y) & 1 ? [255, 255, 255, 255] : [0, 0, 0, 255]);
const assets = [
  // [name below the tree, bytes, expected thumbnail sides or null for a failure]
  ['opaque.quarv', flatAsset('RGBA8', 64, 32, [255, 0, 0, 255]), [64, 32]],
  ['clear.quarv', flatAsset('ARGB8', 16, 16, [0, 255, 0, 0]), [16, 16]],
  ['wide.quarv', flatAsset('RGBA8', 512, 256, [0, 0, 255, 255]), [256, 128]],
  [hostileImg, flatAsset('RGBA8', 8, 8, [200, 100, 0, 255]), [8, 8]],
  ['a<' + path.sep + hostileScript, flatAsset('RGBA8', 8, 8, [0, 100, 200, 255]), [8, 8]],
  [quotes, flatAsset('RGBA8', 4, 4, [9, 9, 9, 255]), [4, 4]],
  ['cut.quarv', flatAsset('RGBA8', 64, 64, [1, 2, 3, 255]).subarray(0, 2000), null],
  ['notag.quarv', Buffer.concat([Buffer.from('QUAR'), Buffer.alloc(600)]), null],
  ['pixels.quarv', texelAsset('RGBA8', 4, 4, checker), [4, 4]],
  ['channels.quarv', flatAsset('RGBA8', 8, 8, [200, 100, 50, 128]), [8, 8]],
  ['mips.quarv', dxt1Asset(8, 8, 4), [8, 8]],
  ['h\u00e9ro\u00efne.quarv', flatAsset('RGBA8', 8, 8, [90, 60, 30, 255]), [8, 8]],
  ['walls' + path.sep + 'brick_diffuse.quarv', flatAsset('RGBA8', 16, 16, [150, 60, 40, 255]), [16, 16]],
  ['walls' + path.sep + 'brick_normal.quarv', flatAsset('RGBA8', 16, 16, [128, 128, 255, 255]), [16, 16]],
  [longBelow, flatAsset('RGBA8', 32, 32, [120, 80, 40, 255]), [32, 32]],
];
for (const [name, bytes] of assets) fs.writeFileSync(path.join(tree, name), bytes);
// The full-size image of the channel test, beside its asset (where the
// gallery looks without --images).
fs.writeFileSync(path.join(tree, 'channels.png'), pngOf(8, 8, () => [200, 100, 50, 128]));
// Names that are no UTF-8 (a stray byte, an overlong "/"), written through
// byte paths, each with its full-size image beside it.
const invalidNames = [Buffer.from([0x62, 0x61, 0x64, 0xff, 0xfe]), Buffer.from([0x6f, 0x76, 0x65, 0x72, 0xc0, 0xaf])];
for (const stem of invalidNames) {
  const base = Buffer.concat([Buffer.from(tree + path.sep), stem]);
  fs.writeFileSync(Buffer.concat([base, Buffer.from('.quarv')]), flatAsset('RGBA8', 4, 4, [50, 50, 50, 255]));
  fs.writeFileSync(Buffer.concat([base, Buffer.from('.png')]), pngOf(4, 4, () => [50, 50, 50, 255]));
}
let assetCount = assets.length + invalidNames.length;
if (makeSamples) {
  fs.mkdirSync(path.join(tree, 'samples'));
  const made = execFileSync(makeSamples, [path.join(tree, 'samples')], { encoding: 'utf8' });
  assetCount += made.split('\n').filter((line) => line.length > 0).length;
}

const run = spawnSync(quarv, ['gallery', '-r', tree, '-o', out], { encoding: 'utf8' });
if (run.status !== 1) {  // two assets fail on purpose
  console.error(`quarv gallery exited ${run.status}:\n${run.stdout}\n${run.stderr}`);
  process.exit(1);
}

// ---- the browser --------------------------------------------------------
const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  // Only so that the test may read the thumbnails' pixels back through a
  // canvas: file: pages are each their own origin.
  '--allow-file-access-from-files'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
let browser;
try {
  // A fresh profile of its own each time (playwright makes its --user-data-dir).
  browser = await chromium.launch({ executablePath: browserPath, headless: true, args, timeout: 60000 });
} catch (error) {
  console.log(`skipped: ${browserPath} cannot start here: ${error.message.split('\n')[0]}`);
  process.exit(SKIP);
}

const failures = [];
function check(condition, what) {
  if (!condition) failures.push(what);
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
}

async function openPage(file, { viewport = { width: 1280, height: 900 } } = {}) {
  const page = await browser.newPage({ viewport });
  const problems = [];
  page.on('console', (message) => { if (message.type() === 'error') problems.push(`console: ${message.text()}`); });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('dialog', async (dialog) => { problems.push(`a dialog opened: ${dialog.message()}`); await dialog.dismiss(); });
  page.on('request', (request) => {
    if (!request.url().startsWith('file:') && !request.url().startsWith('data:')) problems.push(`network: ${request.url()}`);
  });
  const started = Date.now();
  await page.goto(pathToFileURL(file).href, { timeout: 120000 });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 120000 });
  return { page, problems, readyAfter: Date.now() - started };
}

try {
  if (measure) {
    await measureLarge(measureCounts);
  } else {
    await testPage();
  }
} finally {
  await browser.close();
}
if (failures.length > 0) {
  console.error(`${failures.length} check(s) failed`);
  process.exit(1);
}

// The pixels Chromium drew in `locator`'s box.
async function pixelsOf(page, locator) {
  return decodePng(await page.locator(locator).screenshot());
}
// The pixels within `selector`'s box, its edges (which may fall between
// pixels) left out.
async function pixelsIn(page, selector) {
  const r = await page.$eval(selector, (node) => { const b = node.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; });
  const x = Math.ceil(r[0]), y = Math.ceil(r[1]);
  return decodePng(await page.screenshot({ clip: { x, y, width: Math.floor(r[2]) - x, height: Math.floor(r[3]) - y } }));
}
function near(a, b, by = 3) { return a.every((v, k) => Math.abs(v - b[k]) <= by); }

async function cardsOf(page) {
  return page.$$eval('.cell', (all) => all.map((cell) => ({
    path: cell.title,
    name: cell.querySelector('.name').textContent,
    reason: cell.querySelector('.reason') ? cell.querySelector('.reason').textContent : null,
    img: cell.querySelector('img') ? [cell.querySelector('img').naturalWidth, cell.querySelector('img').naturalHeight] : null,
  })));
}
function thumbsLoaded(page) {
  return page.waitForFunction(() => [...document.querySelectorAll('.thumb img')].every((img) => img.complete &&
  (!img.naturalWidth || img.classList.contains('sized'))), null, { timeout: 30000 });
}
// The card of the asset whose file name is `name` (a plain one).
function cardOf(name) { return `.cell[title$=${JSON.stringify(path.sep + name)}]`; }

async function testPage() {
  const file = path.join(out, 'index.html');
  // Tall enough that every card is drawn.
  const { page, problems } = await openPage(file, { viewport: { width: 1400, height: 2600 } });
  // Every thumbnail loaded (or failed to) before anything is judged.
  await thumbsLoaded(page);

  const cells = await cardsOf(page);
  check(cells.length === assetCount, `one entry per asset (${cells.length} of ${assetCount})`);
  check((await page.textContent('#count')) === `${assetCount} assets`, 'the count says every asset');

  // The path below the tree, as the page's data holds it.
  const byName = new Map(cells.map((cell) => [cell.path.slice(tree.length + 1), cell]));
  const slash = path.sep;
  for (const [name, , sides] of assets) {
    const cell = byName.get(name);
    check(cell !== undefined && name.endsWith(cell.name), `an entry shows the name ${JSON.stringify(name)} as text`);
    if (!cell) continue;
    if (sides === null) {
      check(cell.img === null && cell.reason !== null && cell.reason.length > 0, `${name}: failed, with its reason (${cell.reason})`);
    } else {
      check(cell.img !== null && cell.img[0] === sides[0] && cell.img[1] === sides[1],
        `${name}: thumbnail decoded at ${sides.join('x')} (${cell.img && cell.img.join('x')})`);
    }
  }
  check(byName.has('bad\ufffd\ufffd.quarv'), 'a name that is no UTF-8 shows with replacement characters');
  check(byName.has(`a<${slash}script><img src=x onerror=alert(2)>.quarv`), 'a path holding </script> shows as text');

  // No name became markup: the only images are the thumbnails and the inspector's, none named x.
  const strays = await page.$$eval('img', (all) => all.filter((img) => !img.closest('.thumb') && img.id !== 'big').length);
  check(strays === 0, 'no name made an element');
  check(!(await page.$('b')), 'no name made bold text');

  // A transparent texel stays transparent; an opaque one stays opaque and keeps its colour.
  const pixels = await page.evaluate(() => {
    const read = {};
    for (const cell of document.querySelectorAll('.cell')) {
      const img = cell.querySelector('img');
      if (!img) continue;
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(img, 0, 0);
      read[cell.querySelector('.name').textContent] = [...context.getImageData(0, 0, 1, 1).data];
    }
    return read;
  });
  check(pixels['clear.quarv'] && pixels['clear.quarv'][3] === 0, `a transparent texel is transparent (${pixels['clear.quarv']})`);
  check(pixels['opaque.quarv'] && pixels['opaque.quarv'].join() === '255,0,0,255', `an opaque texel keeps its colour (${pixels['opaque.quarv']})`);

  // ---- cards
  // A long name: its end (what tells a folder's names apart) is whole on the
  // card, its start cut with an ellipsis; the folder is the second line.
  const long = await page.$eval(cardOf(longName), (cell) => {
    const name = cell.querySelector('.name'), tail = name.querySelector('.tail'), head = name.querySelector('.head');
    const box = name.getBoundingClientRect(), end = tail.getBoundingClientRect();
    return { text: name.textContent, tail: tail.textContent, inside: end.left >= box.left - 0.5 && end.right <= box.right + 0.5,
      headCut: head.scrollWidth > head.clientWidth, folder: cell.querySelector('.folder-line').textContent };
  });
  check(long.text === longName && long.inside && long.headCut && longName.endsWith(long.tail) && long.tail.length >= 12,
    `a long name is cut in the middle, its end "${long.tail}" shown whole`);
  check(long.folder.endsWith(['Game Data', 'Textures', 'Props', ''].join(slash)), `the card names its folder (${long.folder})`);
  // Failure reasons whole, not cut.
  const reasons = await page.$$eval('.cell .reason', (all) => all.map((r) => r.scrollWidth <= r.clientWidth + 1 && r.scrollHeight <= r.parentNode.clientHeight + 1));
  check(reasons.length === 2 && reasons.every(Boolean), 'each failure reason is shown whole');

  // A 4 x 4 texture enlarged to fill the box by a whole number, each texel a sharp square.
  const enlarged = await page.$eval(`${cardOf('pixels.quarv')} img`, (img) => ({ w: img.getBoundingClientRect().width,
    h: img.getBoundingClientRect().height, scale: img.closest('.cell').querySelector('.scale') && img.closest('.cell').querySelector('.scale').textContent }));
  check(enlarged.w === 256 && enlarged.h === 256 && enlarged.scale === '\u00d764', `a 4 x 4 texture is drawn 64 times as large, and says so (${JSON.stringify(enlarged)})`);
  const sharp = await pixelsOf(page, `${cardOf('pixels.quarv')} img`);
  let soft = 0, wrong = 0;
  for (let y = 0; y < sharp.height; ++y) {
    for (let x = 0; x < sharp.width; ++x) {
      const [r, g, b] = sharp.at(x, y);
      if ((r > 3 && r < 252) || r !== g || g !== b) ++soft;
      // Every pixel is the texel it lies in: a checker of 64-pixel squares.
      const expected = ((Math.floor(x / 64) ^ Math.floor(y / 64)) & 1) === ((Math.floor(0 / 64)) & 1) ? sharp.at(0, 0)[0] : 255 - sharp.at(0, 0)[0];
      if (Math.abs(r - expected) > 3) ++wrong;
    }
  }
  check(sharp.width === 256 && soft === 0 && wrong === 0, `its texels are sharp squares (${soft} soft, ${wrong} misplaced of ${sharp.width * sharp.height})`);

  // An opaque 2:1 texture: red where its texels are, the card's plain ground
  // around them, no checkerboard anywhere in its box.
  const box = await pixelsIn(page, `${cardOf('opaque.quarv')} .thumb`);
  const ground = box.at(0, 0);
  const colours = new Set();
  let red = 0;
  for (let y = 0; y < box.height; ++y) {
    for (let x = 0; x < box.width; ++x) {
      const p = box.at(x, y);
      if (near(p, [255, 0, 0, 255])) ++red;
      else colours.add(p.join());
    }
  }
  check(colours.size === 1 && !near(ground, [255, 0, 0, 255]) && red === 256 * 128,
    `no checkerboard around an opaque 2:1 texture (${red} red pixels, other colours: ${[...colours].slice(0, 4).join(' | ')})`);

  // ---- finding
  const countShown = () => page.textContent('#count');
  const shownNames = () => page.$$eval('.cell .name', (all) => all.map((n) => n.textContent));
  // The filter narrows the grid at once; the tag choice and the sort work on what is left.
  await page.fill('#filter', 'opaque');
  check((await page.$$('.cell')).length === 1, 'the filter narrows the grid to the one match');
  await page.fill('#filter', 'ONERROR');
  check((await page.$$('.cell')).length === 2, 'the filter ignores case');
  const finds = [
    ['heroine', ['h\u00e9ro\u00efne.quarv']],
    ['H\u00c9RO\u00cfNE', ['h\u00e9ro\u00efne.quarv']],
    ['brick diffuse', ['brick_diffuse.quarv']],
    ['diffuse brick', ['brick_diffuse.quarv']],
    ['brick nothing', []],
    ['b?ick_*', ['brick_diffuse.quarv', 'brick_normal.quarv']],
    [`walls${slash}brick_n`, ['brick_normal.quarv']],
    ['*.QUARV', null],  // every name
  ];
  for (const [words, expected] of finds) {
    await page.fill('#filter', words);
    const names = await shownNames();
    const want = expected === null ? cells.map((c) => c.name) : expected;
    check(names.length === want.length && want.every((n) => names.includes(n)), `the filter "${words}" finds ${expected === null ? 'every asset' : JSON.stringify(expected)} (${names.length}: ${names.slice(0, 4).join(', ')})`);
  }
  await page.fill('#filter', '');
  await page.selectOption('#tag', 'ARGB8');
  const tagged = await page.$$eval('.cell .meta', (all) => all.map((meta) => meta.textContent.split(' ')[0]));
  check(tagged.length >= 1 && tagged.length < assetCount && tagged.every((tag) => tag === 'ARGB8'),
    `the tag choice keeps that tag only (${tagged.join(', ')})`);
  await page.selectOption('#tag', '!');
  check((await page.$$('.cell')).length === 2, 'the failed choice keeps the failures');
  await page.selectOption('#tag', '');
  await page.selectOption('#sort', 'size');
  const first = await page.textContent('.cell .name');
  check(first === 'wide.quarv', `sort by size puts the largest first (${first})`);
  await page.selectOption('#sort', 'sides');
  check((await page.textContent('.cell .name')) === 'wide.quarv', 'sort by sides puts the largest first');
  await page.selectOption('#sort', 'few');
  const fewest = await shownNames();
  check(fewest[0].startsWith('bad') || fewest[0].startsWith('over') || fewest[0].startsWith('it') || fewest[0] === 'pixels.quarv',
    `sort by sides, smallest first, starts with a 4 x 4 (${fewest[0]})`);
  check(['cut.quarv', 'notag.quarv'].includes(fewest[fewest.length - 1]), 'failures come last');
  await page.selectOption('#sort', 'name');

  // The folder tree: one click to a folder's assets, with counts.
  const wallsNode = page.locator('#tree .folder', { hasText: 'walls' });
  check((await wallsNode.locator('.n').textContent()) === '2', 'the tree counts a folder\u2019s assets');
  await wallsNode.click();
  check((await countShown()) === `2 of ${assetCount} assets`, 'a click on a folder shows its assets');
  const crumbText = await page.textContent('#crumbs');
  check(crumbText.includes('walls') && crumbText.includes('All assets'), `breadcrumbs lead back (${crumbText})`);
  await page.click('#crumbs button >> text=All assets');
  check((await countShown()) === `${assetCount} assets`, 'the first breadcrumb shows every asset again');

  // ---- the inspector
  // A click shows the asset's details, its path as text.
  await page.click(`.cell[role=listitem] >> text=${'opaque.quarv'}`);
  check(await page.isVisible('#details'), 'a click shows the details');
  const detailText = await page.textContent('#details dl');
  check(detailText.includes('opaque.quarv') && detailText.includes('64 \u00d7 32'), 'the details name the asset and its sides');
  check(detailText.includes('at byte 343 (0x157), 8.0 KiB (8,192 bytes)'), 'the details give the data\u2019s offset and size');
  const breaks = await page.$$eval('#details dd.path wbr', (all) => all.length);
  check(breaks === path.join(tree, 'opaque.quarv').split(path.sep).length - 1, `the path may break at each of its separators, nowhere else (${breaks})`);
  const folderLink = await page.$eval('#details dd a[href]', (a) => a.href);
  check(folderLink === pathToFileURL(tree).href || folderLink === pathToFileURL(tree).href + '/', `the details link the asset's folder (${folderLink})`);
  await page.keyboard.press('Escape');
  check(!(await page.isVisible('#details')), 'Escape closes the details');

  // Every entry's details open, whatever bytes its name holds (a stray
  // byte, an overlong form), with its full-size image named as text.
  for (const stem of ['bad', 'over']) {
    const card = page.locator('.cell', { has: page.locator('.name', { hasText: new RegExp(`^${stem}\ufffd+\\.quarv$`) }) });
    await card.click();
    const open = await page.isVisible('#details');
    const image = open ? await page.textContent('#details dl') : '';
    check(open && image.includes(`${stem}\ufffd`) && image.includes('.png'), `the details of ${stem}\u2026 (a name that is no UTF-8) open`);
    await page.keyboard.press('Escape');
  }

  // The mip levels, each with its sides and bytes.
  await page.click(cardOf('mips.quarv'));
  const mips = await page.$$eval('#mips tr', (rows) => rows.slice(1).map((r) => [...r.cells].map((c) => c.textContent).join(' ')));
  check((await page.textContent('#mips h3')) === '4 mip levels' &&
    mips.join('|') === '0 8\u00d78 32 bytes 342|1 4\u00d74 8 bytes 374|2 2\u00d72 8 bytes 382|3 1\u00d71 8 bytes 390', `the mip list (${mips.join(' | ')})`);
  await page.keyboard.press('Escape');

  // Zoom: fit draws the 4 x 4 large and sharp, 1:1 at its own size, + larger.
  await page.click(cardOf('pixels.quarv'));
  await page.waitForSelector('#big[data-shown]');
  const drawnWidth = () => page.$eval('#big', (img) => img.getBoundingClientRect().width);
  const fitWidth = await drawnWidth();
  const fitPixels = await pixelsOf(page, '#view');
  await page.keyboard.press('1');
  const oneWidth = await drawnWidth();
  const onePixels = await pixelsOf(page, '#view');
  await page.keyboard.press('+');
  const twoWidth = await drawnWidth();
  await page.mouse.move(300, 400);
  const viewBox = await page.$eval('#view', (v) => { const r = v.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
  await page.mouse.move(viewBox[0], viewBox[1]);
  await page.mouse.wheel(0, -100);
  await page.waitForTimeout(50);
  const wheelWidth = await drawnWidth();
  let differ = 0;
  for (let y = 0; y < fitPixels.height; y += 4) for (let x = 0; x < fitPixels.width; x += 4) if (!near(fitPixels.at(x, y), onePixels.at(x, y), 0)) ++differ;
  check(fitWidth > 100 && fitWidth % 4 === 0 && oneWidth === 4 && twoWidth === 8 && wheelWidth === 12 && differ > 100,
    `zoom: fit ${fitWidth} px, 1:1 ${oneWidth}, + ${twoWidth}, the wheel ${wheelWidth}; ${differ} sampled pixels changed`);
  await page.keyboard.press('0');
  const fitAgain = await pixelsOf(page, '#stage');
  let softBig = 0;
  for (let y = 0; y < fitAgain.height; ++y) for (let x = 0; x < fitAgain.width; ++x) { const r = fitAgain.at(x, y)[0]; if (r > 3 && r < 252) ++softBig; }
  check(softBig === 0, `enlarged in the inspector, the texels stay sharp (${softBig} soft pixels)`);
  // Previous and next walk the grid's order.
  const before = await page.textContent('#d-name');
  await page.keyboard.press('ArrowRight');
  const after = await page.textContent('#d-name');
  await page.keyboard.press('ArrowLeft');
  check(after !== before && (await page.textContent('#d-name')) === before, `Right and Left show the next and previous asset (${before} -> ${after})`);
  await page.keyboard.press('Escape');

  // Channels: each alone changes what is drawn; alpha alone is grey. Over
  // black, the texel (200, 100, 50, 128) shows as itself mixed with black.
  await page.click(cardOf('channels.quarv'));
  await page.waitForSelector('#big[data-shown]');
  await page.click('[data-bg="black"]');
  const centre = async () => {
    const shot = await pixelsOf(page, '#stage');
    return shot.at(shot.width >> 1, shot.height >> 1).slice(0, 3);
  };
  const seen = { all: await centre() };
  for (const [key, name] of [['r', 'R'], ['g', 'G'], ['b', 'B'], ['a', 'A']]) {
    await page.keyboard.press(`Shift+${key.toUpperCase()}`);
    seen[name] = await centre();
  }
  await page.keyboard.press('Shift+R');
  await page.keyboard.press('g');
  await page.keyboard.press('b');
  await page.keyboard.press('a');  // every channel on again
  seen.again = await centre();
  check(near(seen.all, [100, 50, 25]) && near(seen.R, [200, 0, 0]) && near(seen.G, [0, 100, 0]) && near(seen.B, [0, 0, 50]) &&
    near(seen.A, [128, 128, 128]) && near(seen.again, seen.all), `each channel alone, alpha as grey (${JSON.stringify(seen)})`);
  await page.click('[data-bg="white"]');
  check(near(await centre(), [227, 177, 152]), 'the white background shows through');
  // The texel under the pointer (its value only because this test lets a
  // local page read local images: see the launch flags). A canvas holds
  // colours premultiplied by alpha: 200 at alpha 128 may come back as 199.
  const stageBox = await page.$eval('#stage', (s) => { const r = s.getBoundingClientRect(); return [r.left + 3, r.top + 3]; });
  await page.mouse.move(stageBox[0], stageBox[1]);
  const texelText = await page.textContent('#texel');
  check(texelText.startsWith('texel 0, 0') && /R (199|200)  G 100  B 50  A 128$/.test(texelText), `the texel under the pointer (${texelText})`);
  await page.keyboard.press('Escape');

  // ---- the keyboard path: / to the filter, arrows between cards, Enter, Escape back.
  await page.keyboard.press('/');
  check(await page.evaluate(() => document.activeElement.id === 'filter'), '/ goes to the filter');
  await page.keyboard.press('Enter');
  const focused = () => page.evaluate(() => document.activeElement.classList.contains('cell') ? document.activeElement.at : -1);
  check((await focused()) === 0, 'Enter in the filter goes to the first card');
  await page.keyboard.press('ArrowRight');
  const columns = await page.evaluate(() => getComputedStyle(document.getElementById('grid')).gridTemplateColumns.split(' ').length);
  await page.keyboard.press('ArrowDown');
  check((await focused()) === 1 + columns, `Right and Down move between cards (${await focused()}, ${columns} columns)`);
  const openedName = await page.evaluate(() => document.activeElement.querySelector('.name').textContent);
  await page.keyboard.press('Enter');
  check(await page.isVisible('#details') && (await page.textContent('#d-name')) === openedName, 'Enter opens the card\u2019s details');
  await page.keyboard.press('Escape');
  check(!(await page.isVisible('#details')) && (await focused()) === 1 + columns, 'Escape goes back to the card it came from');

  // ---- the address: a reload, or the link opened anew, shows the same view
  await page.click('#tree .folder >> text=walls');
  await page.fill('#filter', 'brick');
  await page.selectOption('#sort', 'small');
  await page.click(cardOf('brick_normal.quarv'));
  await page.waitForTimeout(300);
  const address = page.url();
  const view = async (p) => ({ count: await p.textContent('#count'), names: await p.$$eval('.cell .name', (all) => all.map((n) => n.textContent)),
    filter: await p.inputValue('#filter'), sort: await p.inputValue('#sort'), open: await p.isVisible('#details'),
    detail: await p.textContent('#d-name') });
  const was = await view(page);
  const again = await openPage(file, { viewport: { width: 1400, height: 2600 } });
  await again.page.goto(address);
  await again.page.waitForSelector('body[data-ready="true"]');
  const now = await view(again.page);
  check(address.includes('#') && JSON.stringify(now) === JSON.stringify(was) && was.open && was.names.length === 2,
    `the address keeps the view (${address.slice(address.indexOf('#'))}: ${JSON.stringify(now)})`);
  await again.page.close();
  problems.push(...again.problems);

  // QUARV_SCREENSHOTS=DIR: the README's pictures of the cards and the inspector.
  if (process.env.QUARV_SCREENSHOTS) {
    const shots = await openPage(file, { viewport: { width: 1400, height: 860 } });
    await thumbsLoaded(shots.page);
    await shots.page.screenshot({ path: path.join(process.env.QUARV_SCREENSHOTS, 'gallery.png') });
    await shots.page.fill('#filter', makeSamples ? 'arrow' : 'mips');
    await shots.page.click(cardOf(makeSamples ? 'arrow_dxt5.quarv' : 'mips.quarv'));
    await shots.page.waitForSelector('#big[data-shown]');
    const at = await shots.page.$eval('#stage', (s) => { const r = s.getBoundingClientRect(); return [r.left + r.width * 0.3, r.top + r.height * 0.6]; });
    await shots.page.mouse.move(at[0], at[1]);
    await shots.page.screenshot({ path: path.join(process.env.QUARV_SCREENSHOTS, 'gallery-inspector.png') });
    problems.push(...shots.problems);
    await shots.page.close();
  }
  const shot = path.join(work, 'gallery.png');
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`screenshot: ${shot}`);
  if (process.env.QUARV_SCREENSHOT) fs.copyFileSync(shot, process.env.QUARV_SCREENSHOT);
  await page.close();

  // ---- the width used: columns fill the row at any size
  for (const [width, height] of [[1400, 900], [1920, 1080], [390, 844]]) {
    const sized = await openPage(file, { viewport: { width, height } });
    await thumbsLoaded(sized.page);
    const used = await sized.page.evaluate(() => {
      const grid = document.getElementById('grid').getBoundingClientRect();
      const cards = [...document.querySelectorAll('.cell')].map((c) => c.getBoundingClientRect());
      const top = cards[0].top, row = cards.filter((r) => Math.abs(r.top - top) < 1);
      return { left: grid.left, right: grid.right, page: document.documentElement.clientWidth, columns: row.length,
        first: row[0].left, last: row[row.length - 1].right, card: row[0].width, scrolls: document.documentElement.scrollWidth };
    });
    const slack = used.page - (used.last - used.first);
    const expected = width >= 1400 ? 3 : 1;
    check(Math.abs(used.first - used.left) < 1 && Math.abs(used.last - used.right) < 1 && used.scrolls <= used.page &&
      used.columns >= expected && (width > 700 || slack <= 2 * 14 + 1),
      `at ${width} px the cards fill the row: ${used.columns} columns of ${used.card.toFixed(0)} px from ${used.first.toFixed(0)} to ${used.last.toFixed(0)} (grid ${used.left.toFixed(0)} to ${used.right.toFixed(0)})`);
    problems.push(...sized.problems);
    await sized.page.close();
  }

  check(problems.length === 0, `no console error, script error, dialog or network request${problems.length ? ': ' + problems.join('; ') : ''}`);
}

// Not a test: how soon generated pages of `counts` entries are shown, and
// how soon they filter, sort and scroll (scripts/bench_page.sh).
async function measureLarge(counts) {
  const template = fs.readFileSync(path.join(out, 'index.html'), 'utf8');
  const open = 'id="quarv-data">';
  const start = template.indexOf(open) + open.length;
  const end = template.indexOf('</script>', start);
  const data = JSON.parse(zlib.inflateSync(Buffer.from(template.slice(start, end), 'base64')).toString('utf8'));
  const hashes = data.entries.filter((entry) => entry[6] !== null).map((entry) => entry[6]);
  const tags = ['DXT1', 'DXT5', 'RGBA8', 'ARGB8'];
  const words = ['diffuse', 'normal', 'specular', 'mask', 'h\u00e9ro\u00efne', 'caf\u00e9'];
  for (const count of counts) {
    // A tree as a game's: folders of 250 assets two levels deep, every entry
    // with a thumbnail and a full-size image.
    const parts = [];
    for (let i = 0; i < count; ++i) {
      const folder = `area${Math.floor(i / 25000)}/props${Math.floor(i / 250) % 100}/`;
      const name = `texture_${i}_${words[i % words.length]}.quarv`;
      const side = 4 << (i % 8);
      const tag = tags[i % 4];
      const below = folder + name;
      const image = `../images/${folder}texture_${i}_${encodeURIComponent(words[i % words.length])}.png`;
      const bytes = 300 + side * side;
      parts.push(JSON.stringify([below, 0, tag, side, side, bytes, hashes[i % hashes.length], image, null, 342, side * side, 1]));
    }
    const text = `{"side":${data.side},"sep":${JSON.stringify(data.sep)},"entries":[\n${parts.join(',\n')}],` +
      `"prefixes":${JSON.stringify(data.prefixes.slice(0, 1))},"roots":${JSON.stringify(data.roots.slice(0, 1))}}`;
    parts.length = 0;
    const large = path.join(out, `large-${count}.html`);
    // Deflated as quarv deflates it (the fastest level), as base64.
    fs.writeFileSync(large, template.slice(0, start) +
      zlib.deflateSync(Buffer.from(text.replace(/</g, '\\u003c'), 'utf8'), { level: 1 }).toString('base64') + template.slice(end));
    const mib = (fs.statSync(large).size / 1048576).toFixed(1);
    const { page, problems, readyAfter } = await openPage(large, { viewport: { width: 1400, height: 900 } });
    const figures = await page.evaluate(async () => {
      const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const box = document.getElementById('filter');
      const filter = async (value) => {
        const t0 = performance.now();
        box.value = value;
        box.dispatchEvent(new Event('input'));
        const answered = performance.now() - t0;
        await frames();
        return { answered, drawn: performance.now() - t0, count: document.getElementById('count').textContent };
      };
      const navigation = performance.getEntriesByType('navigation')[0];
      const result = { loaded: navigation.domContentLoadedEventEnd, cells: document.querySelectorAll('.cell').length };
      result.first = await filter('texture_4242');  // the names folded on the way, if not yet
      await new Promise((done) => setTimeout(done, 3000));
      result.filters = [];
      for (const value of ['texture_4242', 'diffuse', 'heroine props7', '*_12?_mask.quarv', 'area1/props3', '']) {
        result.filters.push([value, await filter(value)]);
      }
      const sort = document.getElementById('sort');
      let t0 = performance.now();
      sort.value = 'size';
      sort.dispatchEvent(new Event('change'));
      result.sort = performance.now() - t0;
      t0 = performance.now();
      sort.value = 'size';
      sort.dispatchEvent(new Event('change'));
      result.sortAgain = performance.now() - t0;
      t0 = performance.now();
      window.scrollTo(0, document.documentElement.scrollHeight / 2);
      await frames();
      result.jump = performance.now() - t0;
      result.jumpCells = document.querySelectorAll('.cell').length;
      result.images = document.images.length;
      result.heap = performance.memory ? performance.memory.usedJSHeapSize : 0;
      return result;
    });
    const ms = (v) => `${v.toFixed(0)} ms`;
    console.log(`${count.toLocaleString('en')} entries (${mib} MiB page): shown ${readyAfter} ms after loading began ` +
      `(DOMContentLoaded at ${ms(figures.loaded)}), ${figures.cells} cards drawn; JS heap ${(figures.heap / 1048576).toFixed(0)} MiB`);
    console.log(`  first filter (names folded on the way): ${ms(figures.first.answered)}, drawn ${ms(figures.first.drawn)}`);
    for (const [value, f] of figures.filters) {
      console.log(`  filter ${JSON.stringify(value)}: ${ms(f.answered)}, drawn ${ms(f.drawn)} (${f.count})`);
    }
    console.log(`  sort by size: ${ms(figures.sort)} the first time, ${ms(figures.sortAgain)} again; ` +
      `a jump to the middle drawn in ${ms(figures.jump)} with ${figures.jumpCells} cards and ${figures.images} images in the document`);
    check(problems.length === 0, `no console error (${problems.join('; ')})`);
    await page.close();
    if (!process.env.QUARV_KEEP_LARGE) fs.rmSync(large);
  }
}
