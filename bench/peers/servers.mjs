// The servers that the peer benches drive, as a model meets each through the official MCP SDK:
// how to start each one, the arguments of each move, and a session that counts the calls made
// and the characters of text read.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';

import { Client, StdioClientTransport } from '../../tests/sdk/sdk.mjs';
import { freePort } from '../../tests/sdk/session.mjs';

export const kChromium = '/usr/bin/chromium';
// The peers have no page-source tool: a model asks their evaluate for the serialised document.
const kSourceExpression = 'document.documentElement.outerHTML';

// The text a model reads of a result (images are counted apart).
export function textOf(result) {
  return (result.content ?? []).filter((item) => item.type === 'text').map((item) => item.text)
    .join('\n');
}

// Each server as a model drives it: how to spawn it, and the arguments of each move. A ref
// pattern finds an element's handle in what the server showed, given its role and name.
export function servers({ peersDir, ourProgram }) {
  const playwright = {
    name: 'Playwright MCP',
    spawn: () => ({
      command: process.execPath,
      args: [path.join(peersDir, 'node_modules/@playwright/mcp/cli.js'), '--headless',
        '--isolated', '--no-sandbox', '--executable-path', kChromium, '--viewport-size', '1280x720'],
    }),
    navigate: (url) => ['browser_navigate', { url }],
    snapshot: () => ['browser_snapshot', {}],
    ref: (role, name) => new RegExp(`${role} "${name}"[^\\n]*\\[ref=([^\\]]+)\\]`),
    fillAll: (fields) => ['browser_fill_form', {
      fields: fields.map(({ ref, name, value }) => ({ target: ref, name, type: 'textbox', value })),
    }],
    click: (ref, name) => ['browser_click', { element: name, target: ref }],
    waitText: (text) => ['browser_wait_for', { text }],
    evaluate: (expression) => ['browser_evaluate', { function: `() => ${expression}` }],
    source() { return this.evaluate(kSourceExpression); },
    screenshot: () => ['browser_take_screenshot', {}],
    fullScreenshot: () => ['browser_take_screenshot', { fullPage: true }],
  };
  const devtools = {
    name: 'Chrome DevTools MCP',
    spawn: () => ({
      command: process.execPath,
      args: [path.join(peersDir, 'node_modules/chrome-devtools-mcp/out/Default/gen/src/bin/chrome-devtools-mcp.js'),
        '--headless', '--isolated', '--executablePath', kChromium, '--viewport', '1280x720',
        '--chromeArg=--no-sandbox'],
    }),
    page: 1,
    navigate(url) { return ['navigate_page', { pageId: this.page, type: 'url', url }]; },
    snapshot() { return ['take_snapshot', { pageId: this.page }]; },
    ref: (role, name) => new RegExp(`uid=(\\S+) ${role} "${name}"`),
    fillAll(fields) {
      return ['fill_form', { pageId: this.page,
        elements: fields.map(({ ref, value }) => ({ uid: ref, value })) }];
    },
    click(ref) { return ['click', { pageId: this.page, uid: ref, includeSnapshot: true }]; },
    waitText(text) { return ['wait_for', { pageId: this.page, text: [text] }]; },
    evaluate(expression) { return ['evaluate_script', { pageId: this.page, function: `() => ${expression}` }]; },
    source() { return this.evaluate(kSourceExpression); },
    screenshot() { return ['take_screenshot', { pageId: this.page }]; },
    fullScreenshot() { return ['take_screenshot', { pageId: this.page, fullPage: true }]; },
  };
  const ours = {
    name: 'solvane (mcp-stdio)',
    needsDaemon: true,
    spawn: (daemonPort) => ({
      command: ourProgram,
      env: { SOLVANE_HOST: '127.0.0.1', SOLVANE_PORT: String(daemonPort), SOLVANE_DEBUG_LOG: 'off' },
    }),
    navigate: (url) => ['web_navigate', { url }],
    snapshot: () => ['web_snapshot', {}],
    // A field of a special kind (password, email) is named by its kind instead of "textbox".
    ref: (role, name) => new RegExp(`\\[${role === 'textbox' ? '[a-z-]+' : role} (\\S+) "${name}"`),
    fillAll: null,  // set from the catalogue: whether web_interact fills several fields at once
    fill: (ref, value) => ['web_interact', { action: 'fill', selector: ref, value }],
    click: (ref) => ['web_interact', { action: 'click', selector: ref }],
    waitText: (text) => ['web_wait', { text }],
    evaluate: (expression) => ['web_extract', { type: 'javascript', code: expression }],
    source: () => ['web_extract', { type: 'source' }],
    screenshot: () => ['web_screenshot', {}],
    fullScreenshot: () => ['web_screenshot', { full_page: true }],
  };
  return [ours, playwright, devtools];
}

async function startOurDaemon(ourDaemon) {
  const port = await freePort();
  const child = spawn(ourDaemon, ['--host', '127.0.0.1', '--port', String(port)],
    { stdio: ['ignore', 'ignore', 'ignore'] });
  for (let i = 0; i < 2000; ++i) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
    } catch { /* not yet listening */ }
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  return { port, async stop() { child.kill('SIGTERM'); await once(child, 'exit'); } };
}

// One server session; `call` counts calls and the characters the model reads.
export async function open(server, { ourDaemon, workDir, callMs }) {
  const daemon = server.needsDaemon ? await startOurDaemon(ourDaemon) : null;
  const spec = server.spawn(daemon?.port);
  const transport = new StdioClientTransport({
    ...spec, cwd: workDir, env: { ...process.env, ...spec.env }, stderr: 'ignore',
  });
  const client = new Client({ name: 'solvane-peer-bench', version: '1.0.0' });
  await client.connect(transport);
  const { tools } = await client.listTools();
  const tally = { calls: 0, chars: 0, images: 0 };
  const call = async ([name, args]) => {
    tally.calls += 1;
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: callMs });
    const text = textOf(result);
    tally.chars += text.length;
    tally.images += (result.content ?? []).filter((item) => item.type === 'image').length;
    if (process.env.PEER_TRACE) console.error(`${server.name}: ${name} -> ${text.length} chars\n${text.slice(0, 1500)}\n`);
    if (result.isError) throw new Error(`${server.name} ${name} ${JSON.stringify(args)}: ${text}`);
    return text;
  };
  return {
    tools,
    tally,
    call,
    async close() {
      await client.close();
      await daemon?.stop();
    },
  };
}
