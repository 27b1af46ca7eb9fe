// mcp-http as a standard MCP client reaches it: the SDK's Streamable HTTP transport posting to
// /mcp. Usage: node http_client.mjs <mcp-http> <fake-daemon>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { test } from 'node:test';

import { Client, StreamableHTTPClientTransport } from './sdk.mjs';
import { bounded, freePort, kWaitMs, runSession, startFakeDaemon } from './session.mjs';

const [program, fakeDaemon] = process.argv.slice(2);
assert.ok(program && fakeDaemon, 'usage: node http_client.mjs <mcp-http> <fake-daemon>');

// mcp-http prints its address before it listens, so readiness is its first answer on /health,
// asked again after each refused connection until the bound runs out.
async function waitHealthy(base) {
  const deadline = Date.now() + kWaitMs;
  for (;;) {
    try {
      const reply = await fetch(new URL('/health', base));
      if (reply.ok) return;
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`mcp-http did not answer on ${base}: ${error}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('the SDK drives mcp-http over Streamable HTTP', { timeout: 6 * kWaitMs }, async () => {
  const daemon = await startFakeDaemon(fakeDaemon);
  const port = await freePort();
  const server = spawn(program, [], {
    env: {
      ...process.env, SOLVANE_HOST: '127.0.0.1', SOLVANE_PORT: String(daemon.port),
      MCP_HOST: '127.0.0.1', MCP_PORT: String(port),
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  server.stderr.setEncoding('utf8');
  server.stderr.on('data', (chunk) => { log += chunk; });
  const exited = once(server, 'exit');
  const base = `http://127.0.0.1:${port}`;
  const client = new Client({ name: 'solvane-sdk-test', version: '1.0.0' });
  try {
    await waitHealthy(base);
    await bounded(client.connect(new StreamableHTTPClientTransport(new URL('/mcp', base))),
      'initialize');
    await runSession(client, daemon);
    await bounded(client.close(), 'closing the client');
  } catch (error) {
    console.error(`mcp-http standard error:\n${log}`);
    throw error;
  } finally {
    await daemon.stop();
    server.kill('SIGTERM');
    await bounded(exited, 'mcp-http to exit');
  }
  assert.match(log, /Processing HTTP request: notifications\/initialized \(ID: <nil>\)/);
});
