// mcp-stdio as a standard MCP host runs it: started by the SDK's stdio transport, spoken to in
// newline-delimited JSON-RPC. Usage: node stdio_client.mjs <mcp-stdio> <fake-daemon>
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Client, StdioClientTransport } from './sdk.mjs';
import { bounded, kWaitMs, runSession, startFakeDaemon } from './session.mjs';

const [program, fakeDaemon] = process.argv.slice(2);
assert.ok(program && fakeDaemon, 'usage: node stdio_client.mjs <mcp-stdio> <fake-daemon>');

test('the SDK drives mcp-stdio over stdio', { timeout: 6 * kWaitMs }, async () => {
  const daemon = await startFakeDaemon(fakeDaemon);
  const transport = new StdioClientTransport({
    command: program,
    env: { SOLVANE_HOST: '127.0.0.1', SOLVANE_PORT: String(daemon.port) },
    stderr: 'pipe',
  });
  let log = '';
  transport.stderr.setEncoding('utf8');
  transport.stderr.on('data', (chunk) => { log += chunk; });
  const client = new Client({ name: 'solvane-sdk-test', version: '1.0.0' });
  try {
    await bounded(client.connect(transport), 'initialize');
    await runSession(client, daemon);
  } catch (error) {
    console.error(`mcp-stdio standard error:\n${log}`);
    throw error;
  } finally {
    await bounded(client.close(), 'closing the client');
    await daemon.stop();
  }
  // The notification was handled but never answered, and the end of input ended the program.
  assert.match(log, /Processing request: notifications\/initialized \(ID: <nil>\)/);
});
