// The gallery's page in a real browser: the system's Chromium, driven by
// playwright-core (which downloads no browser of its own), opens the page
// that `quarv gallery` wrote from the file system, as a user would.
//
//   node gallery_test.mjs QUARV WORKDIR [--samples MAKE_SAMPLES] [--measure]
//
// With --samples, the sample textures (DXT1, DXT5, ARGB8, RGBA8 arrows)
// join the tree too, decoded by the page as any other.
// Exit 0: passed; 1: failed; 77: skipped (no Chromium, no driver, or a
// Chromium that cannot start here), with the reason printed.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const SKIP = 77;
const [quarv, work, ...flags] = process.argv.slice(2);
const measure = flags.includes('--measure');
const makeSamples = flags.includes('--samples') ? flags[flags.indexOf('--samples') + 1] : null;
if (!quarv || !work) {
  console.error('usage: node gallery_test.mjs QUARV WORKDIR [--measure]');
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
// An uncompressed texture of one colour (so the texel order does not
// matter), as the asset stores it: the sides 143 and 139 bytes before the
// tag, the texels 43 bytes after it.
function flatAsset(tag, width, height, rgba) {
  const texels = width * height * 4;
  const bytes = Buffer.alloc(tagAt + 43 + texels);
  bytes.write('QUAR', 0, 'latin1');
  be32(bytes, 72, texels);
  be32(bytes, tagAt - 143, width);
  be32(bytes, tagAt - 139, height);
  bytes.write(tag, tagAt, 'latin1');
  for (let i = 0; i < width * height; ++i) bytes.set(rgba, tagAt + 43 + i * 4);
  return bytes;
}

fs.rmSync(work, { recursive: true, force: true });
const tree = path.join(work, 'tree');
const out = path.join(work, 'gallery');
fs.mkdirSync(path.join(tree, 'a<'), { recursive: true });
const hostileImg = '<img src=x onerror=alert(1)>.quarv';
const hostileScript = 'script><img src=x onerror=alert(2)>.quarv';  // below a folder "a<": "a</script><img ...>"
const quotes = `it's "quoted" & <b>bold<b>.quarv`;
const invalidName = Buffer.concat([Buffer.from('bad'), Buffer.from([0xff, 0xfe]), Buffer.from('.quarv')]);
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
];
for (const [name, bytes] of assets) fs.writeFileSync(path.join(tree, name), bytes);
// A name that is no UTF-8, written through a byte path.
const invalidPath = Buffer.concat([Buffer.from(tree + path.sep), invalidName]);
fs.writeFileSync(invalidPath, flatAsset('RGBA8', 4, 4, [50, 50, 50, 255]));
let assetCount = assets.length + 1;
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
  await page.goto(pathToFileURL(file).href);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return { page, problems, readyAfter: Date.now() - started };
}

try {
  if (measure) {
    await measureLarge();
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

async function testPage() {
  const { page, problems } = await openPage(path.join(out, 'index.html'));
  // Every thumbnail loaded (or failed to) before anything is judged.
  await page.waitForFunction(() => [...document.images].every((img) => img.complete), null, { timeout: 30000 });

  const cells = await page.$$eval('.cell', (all) => all.map((cell) => ({
    name: cell.querySelector('.name').textContent,
    title: cell.querySelector('.name').title,
    reason: cell.querySelector('.reason') ? cell.querySelector('.reason').textContent : null,
    img: cell.querySelector('img') ? [cell.querySelector('img').naturalWidth, cell.querySelector('img').naturalHeight] : null,
  })));
  check(cells.length === assetCount, `one entry per asset (${cells.length} of ${assetCount})`);
  check((await page.textContent('#count')) === `${assetCount} assets`, 'the count says every asset');

  const byName = new Map(cells.map((cell) => [cell.name, cell]));
  const slash = path.sep;
  for (const [name, , sides] of assets) {
    const cell = byName.get(name);
    check(cell !== undefined, `an entry shows the name ${JSON.stringify(name)} as text`);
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

  // No name became markup: the only images are the thumbnails, none named x.
  const strays = await page.$$eval('img', (all) => all.filter((img) => !img.closest('.thumb')).length);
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

  // The filter narrows the grid at once; the tag choice and the sort work on what is left.
  await page.fill('#filter', 'opaque');
  check((await page.$$('.cell')).length === 1, 'the filter narrows the grid to the one match');
  await page.fill('#filter', 'ONERROR');
  check((await page.$$('.cell')).length === 2, 'the filter ignores case');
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
  await page.selectOption('#sort', 'name');

  // A click shows the asset's details, its path as text.
  await page.click(`.cell[role=listitem] >> text=${'opaque.quarv'}`);
  check(await page.isVisible('#details'), 'a click shows the details');
  const detailText = await page.textContent('#details dl');
  check(detailText.includes('opaque.quarv') && detailText.includes('64 \u00d7 32'), 'the details name the asset and its sides');
  await page.keyboard.press('Escape');
  check(!(await page.isVisible('#details')), 'Escape closes the details');

  const shot = path.join(work, 'gallery.png');
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`screenshot: ${shot}`);
  if (process.env.QUARV_SCREENSHOT) fs.copyFileSync(shot, process.env.QUARV_SCREENSHOT);

  check(problems.length === 0, `no console error, script error, dialog or network request${problems.length ? ': ' + problems.join('; ') : ''}`);
}

// Not a test: how soon a page of 100,000 entries is shown and scrolls.
async function measureLarge() {
  const template = fs.readFileSync(path.join(out, 'index.html'), 'utf8');
  const start = template.indexOf('<script type="application/json" id="quarv-data">');
  const end = template.indexOf('</script>', start);
  const data = JSON.parse(template.slice(template.indexOf('>', start) + 1, end));
  const sample = data.entries.filter((entry) => entry[6] !== null);
  const entries = [];
  for (let i = 0; i < 100000; ++i) {
    const e = sample[i % sample.length].slice();
    e[0] = `folder${Math.floor(i / 1000)}/texture_${i}.quarv`;
    e[5] = 1000 + ((i * 7919) % 100000);
    entries.push(e);
  }
  const text = JSON.stringify({ side: data.side, entries }).replace(/</g, '\\u003c');
  const large = path.join(out, 'large.html');
  fs.writeFileSync(large, template.slice(0, template.indexOf('>', start) + 1) + text + template.slice(end));
  const { page, problems, readyAfter } = await openPage(large);
  const scrolled = await page.evaluate(async () => {
    const t0 = performance.now();
    window.scrollTo(0, document.documentElement.scrollHeight / 2);
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    return { ms: performance.now() - t0, cells: document.querySelectorAll('.cell').length,
      images: document.images.length, nav: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd };
  });
  console.log(`100,000 entries (${(fs.statSync(large).size / 1048576).toFixed(1)} MiB page): shown ${readyAfter} ms after ` +
    `loading began (DOMContentLoaded at ${scrolled.nav.toFixed(0)} ms); a jump to the middle drawn in ` +
    `${scrolled.ms.toFixed(0)} ms with ${scrolled.cells} cells and ${scrolled.images} images in the document`);
  check(problems.length === 0, `no console error (${problems.join('; ')})`);
}
