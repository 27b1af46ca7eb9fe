// The whole stack as a standard MCP host meets it: the SDK's stdio transport at its default
// settings, mcp-stdio, solvane-webdriver and headless Chromium, on pages served from 127.0.0.1.
// Usage: node browser_client.mjs <mcp-stdio> <solvane-webdriver>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { freePort, stdioClient } from './session.mjs';

const [program, webdriver] = process.argv.slice(2);
assert.ok(program && webdriver, 'usage: node browser_client.mjs <mcp-stdio> <solvane-webdriver>');

const kBrowserWaitMs = 60000;

function bounded(promise, what, ms = kBrowserWaitMs) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// A 5 MB page of table rows, with a marker at its end.
const bigRow = '<tr><td>South &amp; West</td><td class="n">"quoted" row</td></tr>\n';
const bigPage = `<html><head><title>Big</title></head><body><table>${
  bigRow.repeat(Math.ceil(5 * 1024 * 1024 / bigRow.length))}</table><p id="end">END-OF-PAGE</p></body></html>`;

const pages = {
  '/start.html': '<html><head><title>Start</title></head><body>' +
    '<a id="pop" href="/next.html" target="_blank">next</a></body></html>',
  '/next.html': '<html><head><title>Next</title></head><body>next page</body></html>',
  '/big.html': bigPage,
};

async function startPages() {
  const server = createServer((request, response) => {
    const page = pages[new URL(request.url, 'http://x').pathname];
    response.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(page ?? 'not found');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return server;
}

// solvane-webdriver, ready when it answers /status; asked again after each refusal until the
// bound runs out.
async function startDaemon(screenshotDir) {
  const port = await freePort();
  const child = spawn(webdriver, ['--host', '127.0.0.1', '--port', String(port),
    '--screenshot-dir', screenshotDir], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { log += chunk; });
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + kBrowserWaitMs;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`solvane-webdriver exited:\n${log}`);
    try {
      if ((await fetch(`${base}/status`)).ok) break;
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`solvane-webdriver not ready: ${error}\n${log}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    port,
    log: () => log,
    async status() { return (await (await fetch(`${base}/status`)).json()).data; },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = once(child, 'exit');
      child.kill('SIGTERM');
      await bounded(exited, 'solvane-webdriver to exit');
    },
  };
}

async function call(client, name, args) {
  const result = await bounded(client.callTool({ name, arguments: args }), `tools/call ${name}`);
  assert.equal(result.isError, false, `${name} failed: ${JSON.stringify(result).slice(0, 2000)}`);
  return result;
}

// Width and height from a PNG's header.
function pngSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

test('a standard host drives the whole stack in Chromium', { timeout: 6 * kBrowserWaitMs },
  async (t) => {
    const site = await startPages();
    const base = `http://127.0.0.1:${site.address().port}`;
    const shots = mkdtempSync(join(tmpdir(), 'solvane-sdk-shots-'));
    const daemon = await startDaemon(shots);
    const { transport, client, log } =
      stdioClient(program, daemon.port, 'solvane-sdk-browser-test');
    try {
      await bounded(client.connect(transport), 'initialize');

      const { tools } = await bounded(client.listTools(), 'tools/list');
      for (const tool of tools) {
        assert.ok(tool.title && tool.annotations, `${tool.name} has a title and annotations`);
        assert.equal(typeof tool.annotations.readOnlyHint, 'boolean');
      }

      const started = await call(client, 'web_navigate', { url: `${base}/start.html` });
      // The only tab needs no id: every tool's "tab" defaults to it.
      assert.match(started.content[0].text, /\nState: 1 open tab "Start" http:\/\/127\.0\.0\.1:\d+\/start\.html$/);

      // A screenshot arrives as an image the host can show.
      const shot = await call(client, 'web_screenshot', { output: 'start.png' });
      const image = shot.content.find((item) => item.type === 'image');
      if (image) {
        assert.equal(image.mimeType, 'image/png');
        const { width, height } = pngSize(image.data);
        assert.ok(width > 100 && width <= 8000 && height > 100 && height <= 8000,
          `${width}x${height}`);
        assert.match(shot.content[0].text, /Screenshot file on the daemon's host: \//);
      } else {
        assert.match(shot.content[0].text, /the daemon sent no picture/);
        t.diagnostic('skipped the image check: this daemon sends no picture');
      }

      // A script's object value keeps its types and structure.
      const value = await call(client, 'web_extract', {
        type: 'javascript', code: "({a: 1, b: [1, 2.5], c: 'x<y', d: true, e: null})",
      });
      const expected = { a: 1, b: [1, 2.5], c: 'x<y', d: true, e: null };
      assert.deepEqual(value.structuredContent.data, expected);
      assert.deepEqual(JSON.parse(value.content[0].text.split('\n')[0]), expected);

      // A click that opens a new tab says so.
      const clicked = await call(client, 'web_interact', { action: 'click', selector: '#pop' });
      const listed = await daemon.status();
      if (Object.keys(listed.tabs).length > 1) {
        assert.equal(clicked.structuredContent.new_tabs?.length, 1, clicked.content[0].text);
        assert.match(clicked.content[0].text, /The page opened a new tab: \S+/);
        // With a choice of tabs the current one is named by its id, beside the count.
        assert.match(clicked.content[0].text, /\nState: current tab \S+ "Start" \S+; 2 open tabs$/);
      } else {
        t.diagnostic('skipped the new-tab check: this daemon does not list tabs a page opened');
      }

      // The 5 MB page source arrives whole through the SDK at its default settings.
      await call(client, 'web_navigate', { url: `${base}/big.html`, timeout: 60 });
      const source = await call(client, 'web_extract', { type: 'source', timeout: 60 });
      const text = source.content[0].text;
      assert.ok(text.length >= 5 * 1024 * 1024, `source of ${text.length} characters`);
      assert.ok(text.includes('<td>South &amp; West</td>'));
      assert.ok(text.includes('END-OF-PAGE'));
      assert.equal(source.structuredContent.data, undefined);
      assert.equal(source.structuredContent.data_in_text, true);
    } catch (error) {
      console.error(`mcp-stdio standard error:\n${log()}\nsolvane-webdriver:\n${daemon.log()}`);
      throw error;
    } finally {
      await bounded(client.close(), 'closing the client');
      await daemon.stop();
      site.close();
      rmSync(shots, { recursive: true, force: true });
    }
  });
