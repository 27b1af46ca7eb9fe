// What each server's page snapshot gives a model on the pages of solvane-bench's outline section:
// our web_snapshot, Playwright MCP's browser_snapshot and Chrome DevTools MCP's take_snapshot,
// each asked once per page after loading it, through the official MCP SDK. It prints the bytes
// of text each answer holds beside the page's HTML bytes, and their share of the HTML.
//
// Usage: node snapshot_sizes.mjs <peers-dir> <mcp-stdio> <solvane-webdriver> <pages-dir>
// (<pages-dir> as `solvane-bench --write-pages` leaves it: the pages and pages.txt, their names
// in the bench's order; bench/peers/run.sh --sizes does all of it.)
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { open, servers } from './servers.mjs';

const [peersDir, ourProgram, ourDaemon, pagesDir] = process.argv.slice(2);
assert.ok(peersDir && ourProgram && ourDaemon && pagesDir,
  'usage: node snapshot_sizes.mjs <peers-dir> <mcp-stdio> <solvane-webdriver> <pages-dir>');
// A peer's snapshot of the 5 MB page takes long; it is given this long and counted as failed.
const kCallMs = 180000;
const kWorkDir = mkdtempSync(path.join(tmpdir(), 'solvane-peer-sizes-'));

const names = readFileSync(path.join(pagesDir, 'pages.txt'), 'utf8').split('\n').filter(Boolean);
const pages = new Map(names.map((name) => [`/${name}`, readFileSync(path.join(pagesDir, name))]));

const pageServer = createServer((request, response) => {
  const page = pages.get(request.url);
  response.statusCode = page ? 200 : 404;
  response.setHeader('Content-Type', 'text/html');
  response.end(page ?? 'not found');
});
pageServer.listen(0, '127.0.0.1');
await once(pageServer, 'listening');
const origin = `http://127.0.0.1:${pageServer.address().port}`;

// bytes[server][page]: the UTF-8 bytes of the snapshot's text, or the error that stopped it.
const bytes = new Map();
const list = servers({ peersDir, ourProgram });
for (const server of list) {
  const sizes = new Map();
  bytes.set(server.name, sizes);
  const session = await open(server, { ourDaemon, workDir: kWorkDir, callMs: kCallMs });
  try {
    for (const name of names) {
      try {
        await session.call(server.navigate(`${origin}/${name}`));
        const text = await session.call(server.snapshot());
        sizes.set(name, Buffer.byteLength(text, 'utf8'));
        // To read what each model reads: PEER_SNAPSHOT_DIR=/tmp/snapshots writes each answer there.
        if (process.env.PEER_SNAPSHOT_DIR) {
          const file = `${server.name.replace(/\W+/g, '-')}-${name}.txt`;
          writeFileSync(path.join(process.env.PEER_SNAPSHOT_DIR, file), text);
        }
      } catch (error) {
        // The server's own words, without the call that `open` puts before them.
        const message = String(error.message ?? error).replace(/^[^{]*\{[^}]*\}: /, '');
        sizes.set(name, message.split(/\. |\n/)[0].slice(0, 80));
      }
    }
  } finally {
    await session.close();
  }
}
pageServer.close();
rmSync(kWorkDir, { recursive: true, force: true });

const cell = (size, html) => (typeof size === 'number'
  ? `${size} (${(100 * size / html).toFixed(1)}%)` : `failed: ${size}`);
console.log(`| page | HTML bytes | ${list.map((server) => server.name).join(' | ')} |`);
console.log(`|---|---:|${list.map(() => '---:').join('|')}|`);
for (const name of names) {
  const html = pages.get(`/${name}`).length;
  console.log(`| ${name} | ${html} | ${list.map((server) => cell(bytes.get(server.name).get(name), html)).join(' | ')} |`);
}
