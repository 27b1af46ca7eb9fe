// mcp-stdio as a standard MCP host runs it: started by the SDK's stdio transport, spoken to in
// newline-delimited JSON-RPC. Usage: node stdio_client.mjs <mcp-stdio> <fake-daemon>
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bounded, kWaitMs, runSession, startFakeDaemon, stdioClient } from './session.mjs';

const [program, fakeDaemon] = process.argv.slice(2);
assert.ok(program && fakeDaemon, 'usage: node stdio_client.mjs <mcp-stdio> <fake-daemon>');

test('the SDK drives mcp-stdio over stdio', { timeout: 6 * kWaitMs }, async () => {
  const daemon = await startFakeDaemon(fakeDaemon);
  const { transport, client, log } = stdioClient(program, daemon.port, 'solvane-sdk-test');
  try {
    await bounded(client.connect(transport), 'initialize');
    await runSession(client, daemon);
  } catch (error) {
    console.error(`mcp-stdio standard error:\n${log()}`);
    throw error;
  } finally {
    await bounded(client.close(), 'closing the client');
    await daemon.stop();
  }
  // The notification was handled but never answered, and the end of input ended the program.
  assert.match(log(), /Processing request: notifications\/initialized \(ID: <nil>\)/);
});
