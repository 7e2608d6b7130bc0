// The page tests' hands in the browser.
//
//   node page.mjs make DOCUMENT.wrl VIEWER.js PAGE.html
//     writes the page for a document as the host's --html does: the
//     document's text, its textures beside it as data URLs, the viewer.
//   node page.mjs shoot PAGE.html SHOT.png WIDTH HEIGHT [--choose=N] [--drag=DX] [BROWSER-FLAG...]
//     opens the page from the file system in headless Chromium, waits until
//     the viewer says "drawn" or "error" (then chooses viewpoint N in the
//     page's menu, and drags the mouse DX pixels to the right from the
//     middle, if asked to), saves a screenshot and prints
//     "state=S after T ms" (T: from opening the page), each console message as "console.TYPE: TEXT", each
//     request that is neither the page nor a data URL as "request: URL" and
//     the text the page shows as "text: TEXT".
//
// playwright-core is found in the viewer's own packages (web/node_modules).
// TSY_PAGE_TIMEOUT: seconds to wait for the page to say it is drawn (60).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const [mode, ...args] = process.argv.slice(2);

// A JavaScript literal of `value` nothing in which can end a script element.
function literal(value) {
  return JSON.stringify(value)
    .replace(/</g, '\\u003c')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

const types = { '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif' };

function make(documentPath, viewerPath, pagePath) {
  const text = fs.readFileSync(documentPath, 'utf8');
  const textures = {};
  for (const m of text.matchAll(/\burl\s*\[?\s*"((?:[^"\\]|\\.)*)"/g)) {
    const url = m[1];
    const type = types[path.extname(url).toLowerCase()];
    const file = path.join(path.dirname(documentPath), url);
    if (type && fs.existsSync(file)) textures[url] = `data:${type};base64,${fs.readFileSync(file).toString('base64')}`;
  }
  const viewer = fs.readFileSync(viewerPath, 'utf8');
  const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const page =
    '<!DOCTYPE html>\n' +
    '<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">\n' +
    `<title>${escape(path.basename(documentPath))}</title></head>\n<body>\n` +
    '<noscript>This page shows a 3-D model and needs JavaScript.</noscript>\n' +
    `<script>\nwindow.tsyDocument = ${literal(text)};\n` +
    `window.tsyTextures = {${Object.entries(textures).map(([url, data]) => `${literal(url)}: ${literal(data)}`).join(', ')}};\n` +
    '</script>\n' +
    `<script>\n${viewer.endsWith('\n') ? viewer : `${viewer}\n`}</script>\n</body></html>\n`;
  fs.writeFileSync(pagePath, page);
}

async function shoot(pagePath, shotPath, width, height, ...rest) {
  const choose = rest.find((a) => a.startsWith('--choose='));
  const drag = rest.find((a) => a.startsWith('--drag='));
  const flags = rest.filter((a) => a !== choose && a !== drag);
  const require = createRequire(path.join(here, '../../web/package.json'));
  const { chromium } = require('playwright-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tsy-page-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TSY_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: Number(width), height: Number(height) },
    // WebGL drawn by SwiftShader, as on a machine with no graphics card.
    // (With --disable-gpu the canvas is read back for software compositing
    // and the browser warns of the stall on the page's console.)
    args: [
      '--no-sandbox',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader',
      ...flags,
    ],
  });
  const lines = [];
  try {
    const page = context.pages()[0] || (await context.newPage());
    const url = pathToFileURL(path.resolve(pagePath)).href;
    page.on('console', (m) => lines.push(`console.${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => lines.push(`console.error: ${e.message}`));
    page.on('request', (r) => {
      if (r.url() !== url && !r.url().startsWith('data:')) lines.push(`request: ${r.url()}`);
    });
    const started = Date.now();
    await page.goto(url, { waitUntil: 'commit' });
    let state = '';
    try {
      await page.waitForFunction(() => ['drawn', 'error'].includes(document.body.dataset.state), null, {
        timeout: Number(process.env.TSY_PAGE_TIMEOUT || 60) * 1000,
      });
    } finally {
      state = await page.evaluate(() => document.body.dataset.state || '');
    }
    const drawnAfter = Date.now() - started;
    const text = await page.evaluate(() => document.body.innerText.replace(/\s+/g, ' ').trim());
    if (text) lines.push(`text: ${text}`);
    const nextFrames = () =>
      page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    if (choose) {
      // A viewpoint chosen from the menu; the picture is taken once drawn.
      await page.selectOption('select', choose.slice(9));
      await nextFrames();
    }
    if (drag) {
      // The left button dragged from the middle of the window to the right.
      const [x, y] = [Number(width) / 2, Number(height) / 2];
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + Number(drag.slice(7)), y, { steps: 4 });
      await page.mouse.up();
      await nextFrames();
    }
    await page.screenshot({ path: shotPath });
    lines.unshift(`state=${state} after ${drawnAfter} ms`);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(lines.join('\n'));
}

if (mode === 'make' && args.length === 3) {
  make(...args);
} else if (mode === 'shoot' && args.length >= 4) {
  await shoot(...args);
} else {
  console.error('usage: node page.mjs make DOCUMENT.wrl VIEWER.js PAGE.html | shoot PAGE.html SHOT.png WIDTH HEIGHT [--choose=N] [--drag=DX] [FLAG...]');
  process.exit(2);
}
