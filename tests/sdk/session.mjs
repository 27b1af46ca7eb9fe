// What both SDK tests share: the fake daemon as a child process, and one assistant session
// (list the tools, call each of the six, failing calls of every kind, then a call after the
// daemon has gone) checked as the SDK hands the results over.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';

import { Client, StdioClientTransport } from './sdk.mjs';

export const kWaitMs = 10000;

// A loopback port that was free a moment ago, for a program that takes its port as an argument.
export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Serves `pages` (path -> HTML) on a loopback port, and /outer.html: a checkout page whose
// iframe shows /payment.html of `frameOrigin`; a POST answers the posted form as a page.
export async function servePages(pages, frameOrigin) {
  const server = createHttpServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      response.setHeader('Content-Type', 'text/html');
      if (request.method === 'POST') {
        response.end(`<!doctype html><title>Echo</title><p>${decodeURIComponent(body)}</p>`);
      } else if (request.url === '/outer.html') {
        response.end(`<!doctype html><title>Shop</title><p>Checkout</p>
<iframe title="Payment" src="${frameOrigin}/payment.html" width="600" height="300"></iframe>`);
      } else if (pages[request.url]) {
        response.end(pages[request.url]);
      } else {
        response.statusCode = 404;
        response.end('not found');
      }
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// Rejects with `what` when `promise` has not settled within kWaitMs.
export function bounded(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${kWaitMs} ms: ${what}`)), kWaitMs);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Starts the fake daemon on a free loopback port; it prints the port as its first line.
// A stdio program under the SDK's stdio transport, pointed at the daemon on `port`; `log()` is
// what the program has written to standard error so far.
export function stdioClient(program, port, name) {
  const transport = new StdioClientTransport({
    command: program,
    env: { SOLVANE_HOST: '127.0.0.1', SOLVANE_PORT: String(port) },
    stderr: 'pipe',
  });
  let log = '';
  transport.stderr.setEncoding('utf8');
  transport.stderr.on('data', (chunk) => { log += chunk; });
  return { transport, client: new Client({ name, version: '1.0.0' }), log: () => log };
}

export async function startFakeDaemon(program) {
  const child = spawn(program, ['0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let text = '';
  const port = await bounded(
    new Promise((resolve, reject) => {
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (chunk) => {
        text += chunk;
        const end = text.indexOf('\n');
        if (end >= 0) resolve(Number(text.slice(0, end)));
      });
      child.on('error', reject);
      child.on('exit', (code) => reject(new Error(`fake-daemon exited with ${code} before its port`)));
    }),
    'the fake daemon to print its port');
  assert.ok(Number.isInteger(port) && port > 0, `fake-daemon printed no port: ${text}`);
  return {
    port,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = once(child, 'exit');
      child.kill('SIGTERM');
      await bounded(exited, 'the fake daemon to exit');
    },
  };
}

// The six of the system's own catalogue, then those that standard hosts list besides.
const kToolNames = [
  'web_navigate', 'web_interact', 'web_extract', 'web_screenshot', 'web_manage_tabs', 'web_iframe',
  'web_snapshot', 'web_wait', 'web_dialog',
];

// The fake daemon lists no tabs: the state line counts none.
const stateLine = (tab, iframe) =>
  `State: current tab ${tab}; 0 open tabs${iframe ? '; iframe mode on' : ''}`;

// One successful call: the text content ends in the state line, and the structured content is
// a small record. Returns the record.
async function callOk(client, name, args) {
  const result = await bounded(client.callTool({ name, arguments: args }), `tools/call ${name}`);
  assert.equal(result.isError, false, `${name} failed: ${JSON.stringify(result)}`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  const record = result.structuredContent;
  assert.equal(record.success, true);
  assert.ok(result.content[0].text.endsWith(stateLine(record.current_tab, record.iframe_mode)),
    result.content[0].text);
  return record;
}

// One failing call: reported inside the result, the message and the state line as text, the
// record (with the browsing state) as structured content; never thrown as a protocol error.
async function callFailing(client, name, args) {
  const result = await bounded(client.callTool({ name, arguments: args }), `tools/call ${name}`);
  assert.equal(result.isError, true, `${name} did not fail: ${JSON.stringify(result)}`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  const record = result.structuredContent;
  assert.equal(record.success, false);
  assert.ok(result.content[0].text.startsWith(`${record.error}\nState: `), result.content[0].text);
  return result;
}

export async function runSession(client, daemon) {
  const version = client.getServerVersion();
  assert.deepEqual(version, { name: 'solvane-mcp', version: '1.0.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: true } });

  const listed = await bounded(client.listTools(), 'tools/list');
  assert.deepEqual(listed.tools.map((tool) => tool.name), kToolNames);
  for (const tool of listed.tools) assert.equal(tool.inputSchema.type, 'object');

  const opened = await callOk(client, 'web_manage_tabs', { action: 'open' });
  assert.deepEqual(opened, {
    success: true, data: { action: 'opened', tab: 'T1' }, current_tab: 'T1', open_tabs: 0,
    iframe_mode: false,
  });

  const navigated = await callOk(client, 'web_navigate', { url: 'http://a.test/' });
  assert.deepEqual(navigated.data, { tab: 'T1', url: 'http://a.test/' });

  const filled = await callOk(client, 'web_interact',
    { action: 'fill', selector: '#q', value: 'solvane' });
  assert.deepEqual(filled.data, { action: 'filled', selector: '#q', characters: 7 });

  // The fake daemon's default reply carries no page source: a daemon-side failure, reported
  // inside the result like every tool failure.
  const extracted = await callFailing(client, 'web_extract', { type: 'source' });
  assert.equal(extracted.structuredContent.error,
    'failed to extract source: unexpected response data type');
  assert.equal(extracted.structuredContent.current_tab, 'T1');

  const shot = await callOk(client, 'web_screenshot', { output: '/tmp/solvane-sdk-test.png' });
  assert.equal(shot.screenshot, '/tmp/solvane-sdk-test.png');

  const entered = await callOk(client, 'web_iframe', { action: 'enter', selector: 'iframe' });
  assert.deepEqual(entered.data, { action: 'entered', selector: 'iframe' });
  assert.equal(entered.iframe_mode, true);

  // A bad argument: the record still carries the browsing state.
  const missing = await callFailing(client, 'web_navigate', {});
  assert.deepEqual(missing.structuredContent, {
    success: false, current_tab: 'T1', open_tabs: 0, iframe_mode: true,
    error: 'url parameter is required',
  });

  // An unknown tool is a protocol error, which the SDK throws.
  await assert.rejects(bounded(client.callTool({ name: 'web_nothing', arguments: {} }), 'unknown tool'),
    /Unknown tool: web_nothing/);

  // The daemon gone: the failure comes back inside the result as well.
  await daemon.stop();
  const gone = await callFailing(client, 'web_manage_tabs', { action: 'list' });
  assert.match(gone.content[0].text, /^failed to list tabs: /);
  // The listing failed: the one tab this server knows is the only one, which needs no id.
  assert.match(gone.content[0].text, /\nState: 1 open tab; iframe mode on$/);
  assert.equal(gone.structuredContent.current_tab, 'T1');
}
