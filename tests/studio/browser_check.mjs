// The studio's page in a real browser: Debian's chromium, headless, driven by playwright-core.
// Usage: node browser_check.mjs SONGTOOL SOURCE_DIR WORK_DIR
//
// Opens the studio on the docs example, checks that the grid holds the source's cells, types a
// note and checks that the file changed in that cell's text only, undoes it and checks the bytes;
// and checks from the browser that a page of another site, and a Host that is not the loopback,
// are refused.

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [songtool, sourceDir, work] = process.argv.slice(2);
const deadline = (ms) => Date.now() + ms;
let failed = false;
function check(ok, what) {
  if (!ok) {
    console.log('FAIL: ' + what);
    failed = true;
  }
}

fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });
const song = path.join(work, 'song.fgsong');
fs.copyFileSync(path.join(sourceDir, 'examples', 'docs-example.fgsong'), song);
const original = fs.readFileSync(song);

function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {}
  }
  throw new Error('no chromium on PATH (tests/studio/setup.sh installs it)');
}

// The studio, until its URL is printed (at most 20 s).
async function startStudio() {
  const server = spawn(songtool, ['studio', song, '--no-browser'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  server.stdout.on('data', (d) => { out += d; });
  server.stderr.on('data', (d) => { err += d; });
  const end = deadline(20000);
  while (!out.includes('\n')) {
    if (Date.now() > end || server.exitCode !== null) {
      server.kill('SIGTERM');
      throw new Error('the studio did not start: ' + err);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return { server, url: out.split(': ')[1].trim() };
}

// A page of another site, which tries to send an edit to the studio.
function startForeignSite(target) {
  const site = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<!DOCTYPE html><script>
      fetch(${JSON.stringify(target + 'api/edit')}, { method: 'POST', mode: 'no-cors',
        body: JSON.stringify({ version: 1, pattern: 1, channel: 1, command: false, column: 0,
                               row: 0, value: 'G-7' }) })
        .finally(() => { document.title = 'sent'; });
    </script>`);
  });
  return new Promise((resolve) => site.listen(0, '127.0.0.1', () => resolve(site)));
}

const { server, url } = await startStudio();
const port = new URL(url).port;
const secret = new URL(url).pathname.split('/')[1];
const profile = fs.mkdtempSync(path.join(work, 'profile-'));
const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', `--host-resolver-rules=MAP rebound.example 127.0.0.1`];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
let context;
let site;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, args, timeout: 30000,
    viewport: { width: 1200, height: 700 },
    // Playwright's waiting evaluates strings, which the page's own policy forbids.
    bypassCSP: true,
  });
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(10000);

  // Refused: no secret, a wrong one, a Host that is not the loopback.
  for (const [what, address] of [
    ['no secret', `http://127.0.0.1:${port}/`],
    ['a wrong secret', `http://127.0.0.1:${port}/${'0'.repeat(secret.length)}/`],
    ['a rebinding Host', `http://rebound.example:${port}/${secret}/`],
  ]) {
    const res = await page.goto(address);
    check(res.status() === 403, `${what}: status ${res.status()}`);
  }
  // Refused: an edit sent by a page of another site, even with the secret.
  site = await startForeignSite(url);
  await page.goto(`http://127.0.0.1:${site.address().port}/`);
  await page.waitForFunction(() => document.title === 'sent');
  check(fs.readFileSync(song).equals(original), 'a page of another site changed the song');

  // The grid holds the source's cells.
  await page.goto(url);
  await page.waitForFunction(() => window.studio && window.studio.state.song);
  const cells = await page.evaluate(() => {
    const s = window.studio.state.song;
    return { drums: s.patterns[0].channels[0].notes, bass: s.patterns[1].channels[1].notes[0],
      names: s.channels.map((c) => c.name), focused: document.activeElement.id,
      cursor: window.studio.state.cursor };
  });
  check(cells.names.join(' ') === 'drums bass pad lead master', 'channels ' + cells.names);
  check(cells.drums[2][2] === 'C-6' && cells.drums[0][16] === 'A-1' &&
    cells.drums[0][0] === '...', 'pattern 0 drums: ' + cells.drums.map((c) => c[2]));
  check(cells.bass[0] === 'C-2' && cells.bass[3] === 'off', 'pattern 1 bass: ' + cells.bass);
  check(cells.focused === 'grid' && cells.cursor.row === 0 && cells.cursor.channel === 0 &&
    !cells.cursor.command && cells.cursor.column === 0, 'the grid has the focus at row 0');
  await page.screenshot({ path: path.join(work, 'song-view.png') });

  // Type a note: order position 1 (pattern 1), the bass channel, octave 2, D#.
  await page.getByRole('button', { name: '01: 1' }).click();
  await page.focus('#grid');
  for (const key of ['Tab', 'BracketLeft', 'BracketLeft', 'KeyD'])
    await page.keyboard.press(key);
  await page.evaluate(() => window.studio.settled());
  const edited = fs.readFileSync(song);
  const p1 = original.indexOf('pattern 1 rows');
  const at = original.indexOf('  channel bass\n', p1) + '  channel bass\n     0  '.length;
  check(edited.length === original.length &&
    edited.subarray(at, at + 3).toString() === 'D#2' &&
    edited.subarray(0, at).equals(original.subarray(0, at)) &&
    edited.subarray(at + 3).equals(original.subarray(at + 3)),
    'the typed note changed more than its cell: ' + edited.subarray(at - 10, at + 10));
  const row = await page.evaluate(() => window.studio.state.cursor.row);
  check(row === 1, `the cursor went to row ${row}, not 1`);

  // Undo gives back the exact bytes; redo the edit.
  await page.keyboard.press('Control+KeyZ');
  await page.evaluate(() => window.studio.settled());
  check(fs.readFileSync(song).equals(original), 'undo did not give back the original bytes');
  await page.keyboard.press('Control+KeyY');
  await page.evaluate(() => window.studio.settled());
  check(fs.readFileSync(song).equals(edited), 'redo did not give back the edit');
  check(fs.readFileSync(song + '.backup').equals(original), 'the backup is not the start');
} finally {
  if (context) await context.close();
  if (site) site.close();
  server.kill('SIGTERM');
  const end = deadline(10000);
  while (server.exitCode === null && server.signalCode === null && Date.now() < end)
    await new Promise((r) => setTimeout(r, 50));
  if (server.exitCode === null && server.signalCode === null) {
    server.kill('SIGKILL');
    check(false, 'the studio did not end on SIGTERM');
  } else {
    check(server.exitCode === 0, `the studio ended with ${server.exitCode}`);
  }
}
if (!failed) console.log('ok');
process.exit(failed ? 1 : 0);
