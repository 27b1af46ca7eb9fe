// The official MCP TypeScript SDK, loaded only after checking that it is installed, so that a
// missing install fails the test with the command that fixes it instead of a resolver trace.
import { existsSync } from 'node:fs';

const installed = new URL('node_modules/@modelcontextprotocol/sdk/package.json', import.meta.url);
if (!existsSync(installed)) {
  console.error(
    'FAILED: the MCP SDK is not installed in tests/sdk/node_modules; ' +
      'run "npm ci --prefix tests/sdk" (scripts/setup.sh does it)');
  process.exit(1);
}

export const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
export const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
export const { StreamableHTTPClientTransport } =
  await import('@modelcontextprotocol/sdk/client/streamableHttp.js');
