// Drives Debian's chromium for a test: one JSON request a line on standard
// input, one JSON answer a line on standard output, {"ok":true,"value":...}
// or {"ok":false,"error":"..."}. Requests:
//   {"open": URL, "width": W, "height": H}     a fresh page at that size
//   {"click": SELECTOR}
//   {"type": SELECTOR, "text": TEXT}            fills the field and presses Enter
//   {"wait": EXPRESSION, "timeout": MS}         until the expression is truthy; its value
//   {"eval": EXPRESSION}                        its value
//   {"viewport": [W, H]}
//   {"screenshot": PATH, "full": BOOL}
//   {"errors": true}                            what the page threw since the last ask
//   {"close": true}                             closes the browser and ends
// Chromium comes from CHROMIUM (default: chromium on the PATH); nothing is
// downloaded. Ends at the end of its input, closing the browser.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

const profile = mkdtempSync(join(tmpdir(), 'panel-browser-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
// Chromium's sandbox refuses to run as root; Playwright adds --no-sandbox itself
// unless told that a sandbox is wanted.
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath(), args, headless: true, chromiumSandbox: process.getuid() !== 0,
});
let page = null;
const errors = [];

// Evaluated from outside the page, as evaluate does, so that the page's own
// content security policy (no eval) stays in force.
async function poll(expression, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await page.evaluate(expression);
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out after ' + timeout + ' ms; last value ' + JSON.stringify(value));
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function run(req) {
  if (req.open !== undefined) {
    if (page) await page.close();
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.setViewportSize({ width: req.width || 1280, height: req.height || 800 });
    await page.goto(req.open);
    return null;
  }
  if (!page) throw new Error('no page open');
  if (req.click !== undefined) return page.click(req.click).then(() => null);
  if (req.type !== undefined) {
    await page.fill(req.type, req.text);
    await page.press(req.type, 'Enter');
    return null;
  }
  if (req.wait !== undefined) return poll(req.wait, req.timeout || 30000);
  if (req.eval !== undefined) return page.evaluate(req.eval);
  if (req.viewport !== undefined) return page.setViewportSize({ width: req.viewport[0], height: req.viewport[1] }).then(() => null);
  if (req.screenshot !== undefined) return page.screenshot({ path: req.screenshot, fullPage: !!req.full }).then(() => null);
  if (req.errors !== undefined) return errors.splice(0);
  if (req.close !== undefined) return null;
  throw new Error('unknown request ' + JSON.stringify(req));
}

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  let answer, req = {};
  try {
    req = JSON.parse(line);
    const value = await run(req);
    answer = { ok: true, value: value === undefined ? null : value };
  } catch (e) {
    answer = { ok: false, error: String(e && e.message || e) };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
  if (req.close !== undefined) break;
}
await context.close();
rmSync(profile, { recursive: true, force: true });
// Standard input may still be open (after a close request): end anyway.
process.exit(0);
