// The standard catalogue's abilities as a standard host uses them: the official SDK over stdio
// against mcp-stdio, solvane-webdriver and headless Chromium, on pages served from two loopback
// origins. Usage: node abilities_client.mjs <mcp-stdio> <solvane-webdriver>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { test } from 'node:test';

import { Client, StdioClientTransport } from './sdk.mjs';
import { bounded, freePort, kWaitMs, servePages } from './session.mjs';

const [program, daemonProgram] = process.argv.slice(2);
assert.ok(program && daemonProgram, 'usage: node abilities_client.mjs <mcp-stdio> <solvane-webdriver>');

const kPages = {
  '/login.html': `<!doctype html><title>Log in</title><h1>Welcome back</h1>
<form action="/echo" method="post">
<label for="user">User name</label> <input id="user" name="user">
<label>Password <input name="pass" type="password"></label>
<button type="submit">Log in</button></form>`,
  '/late.html': `<!doctype html><title>Late</title><p id="state">Loading...</p>
<script>setTimeout(() => { state.textContent = 'Ready to go'; }, 1500);</script>`,
  '/dialogs.html': `<!doctype html><title>Dialogs</title>
<button onclick="alert('Saved!')">Alert</button>
<button onclick="out.textContent = 'confirm ' + confirm('Delete it?')">Confirm</button>
<button onclick="out.textContent = 'prompt ' + prompt('Your name?', 'Bob')">Prompt</button>
<p id="out">nothing yet</p>`,
  '/menu.html': `<!doctype html><title>Menu</title>
<style>#menu ul { display: none } #menu:hover ul { display: block }</style>
<div id="menu"><button>Account</button><ul><li><a href="/settings.html">Settings</a></li></ul></div>`,
  '/payment.html': `<!doctype html><title>Payment</title>
<form action="/echo" method="post"><label>Card number <input name="card"></label>
<button>Pay</button></form>`,
};

async function startDaemon() {
  const port = await freePort();
  const child = spawn(daemonProgram, ['--host', '127.0.0.1', '--port', String(port)],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { log += chunk; });
  const exited = once(child, 'exit');
  const deadline = Date.now() + 3 * kWaitMs;
  for (;;) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
    } catch (error) {
      if (Date.now() > deadline || child.exitCode !== null) {
        throw new Error(`solvane-webdriver did not answer: ${error}\n${log}`);
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    port,
    log: () => log,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await bounded(exited, 'solvane-webdriver to exit');
    },
  };
}

const textOf = (result) => result.content[0].text;

// The value of a result: the record's data, or else the text before its last (state) line.
function valueOf(result) {
  const record = result.structuredContent ?? {};
  if ('data' in record) return record.data;
  const text = result.content[0].text;
  const body = text.includes('\n') ? text.slice(0, text.lastIndexOf('\n')) : text;
  try { return JSON.parse(body); } catch { return body; }
}

test('a standard host reads pages, waits, answers dialogs and moves with keys, hover and history',
  { timeout: 12 * kWaitMs }, async () => {
    const other = await servePages(kPages, '');
    const pages = await servePages(kPages, other.origin);
    const daemon = await startDaemon();
    const transport = new StdioClientTransport({
      command: program,
      env: { SOLVANE_HOST: '127.0.0.1', SOLVANE_PORT: String(daemon.port) },
      stderr: 'pipe',
    });
    const client = new Client({ name: 'solvane-sdk-test', version: '1.0.0' });
    let calls = 0;
    const call = async (name, args) => {
      calls += 1;
      const result = await bounded(client.callTool({ name, arguments: args }), name);
      assert.equal(result.isError, false, `${name} ${JSON.stringify(args)}: ${JSON.stringify(result)}`);
      return result;
    };
    const value = async (name, args) => valueOf(await call(name, args));
    const handle = (outline, pattern) => {
      const found = outline.match(pattern);
      assert.ok(found, `no ${pattern} in:\n${outline}`);
      return found[1];
    };
    const pageText = async () => value('web_extract', { type: 'javascript', code: 'document.body.innerText' });
    try {
      await bounded(client.connect(transport), 'initialize');

      // Logging in: the page's outline comes with loading it, both fields are filled in one call,
      // and the click answers with the page it led to.
      calls = 0;
      let outline = textOf(await call('web_navigate', { url: `${pages.origin}/login.html` }));
      const user = handle(outline, /\[textbox (e\d+) "User name"\]/);
      await call('web_interact', {
        action: 'fill',
        fields: { [user]: 'ada', [handle(outline, /\[password (e\d+) "Password"\]/)]: 'pw' },
      });
      const landed = textOf(await call('web_interact', { action: 'click', selector: handle(outline, /\[button (e\d+) "Log in"\]/) }));
      assert.match(landed, /user=ada&pass=pw\nState: 1 open tab "Echo" http:\/\/\S+\/echo$/);
      console.log(`log in, seeing where it landed: ${calls} calls`);
      assert.ok(calls <= 4, `logging in took ${calls} calls`);

      // An action that stays on the page answers with what it did and the state line only;
      // Enter in a field submits its form.
      outline = textOf(await call('web_navigate', { url: `${pages.origin}/login.html` }));
      const field = handle(outline, /\[textbox (e\d+) "User name"\]/);
      const stayed = textOf(await call('web_interact', { action: 'click', selector: field }));
      assert.match(stayed, /^\{"action":"clicked","selector":"e\d+"\}\nState: [^\n]*$/);
      await call('web_interact', { action: 'fill', selector: field, value: 'grace' });
      await call('web_interact', { action: 'press', selector: field, key: 'Enter' });
      assert.deepEqual((await value('web_wait', { text: 'user=grace' })).found, true);

      // A form in a frame of another origin, filled from the outline that came with the page.
      calls = 0;
      outline = textOf(await call('web_navigate', { url: `${pages.origin}/outer.html` }));
      assert.match(outline, new RegExp(`\\[iframe f\\d+ "Payment" -> ${other.origin}/payment.html\\]`));
      const card = handle(outline, /\[textbox (f\d+e\d+) "Card number"\]/);
      await call('web_interact', { action: 'fill', selector: card, value: '4242' });
      // Paying loads another page in the frame only: the click answers with the frame's outline,
      // whose lines say they are the frame's.
      const paid = textOf(await call('web_interact', { action: 'click', selector: handle(outline, /\[button (f\d+e\d+) "Pay"\]/) }));
      assert.match(paid, new RegExp(`"new_frame_page":"${card.replace(/e\d+$/, '')}"[^\n]*\n\\[iframe f\\d+ "Payment"[^\n]*\n +\\[frame f\\d+ of another origin: [^\n]*\\]\n +f\\d+> card=4242\n`));
      console.log(`form in a cross-origin frame, seeing the result: ${calls} calls`);
      assert.ok(calls <= 3, `the frame's form took ${calls} calls`);

      // Text that arrives late is waited for.
      await call('web_navigate', { url: `${pages.origin}/late.html` });
      assert.deepEqual(await value('web_wait', { text: 'Ready to go', timeout: 10 }),
        { found: true, shows: 'Ready to go' });
      const late = await client.callTool({ name: 'web_wait', arguments: { text: 'Never', timeout: 1 } });
      assert.equal(late.isError, true);
      assert.match(late.content[0].text, /"Never" did not appear within 1 s; the page shows: Ready to go/);

      // Alert, confirm and prompt: the result says a dialog is open, web_dialog answers it.
      outline = textOf(await call('web_navigate', { url: `${pages.origin}/dialogs.html` }));
      const answers = [
        ['Alert', { action: 'accept' }, 'alert "Saved!" is open', 'nothing yet'],
        ['Confirm', { action: 'accept' }, 'confirm "Delete it?" is open', 'confirm true'],
        ['Confirm', { action: 'dismiss' }, 'confirm "Delete it?" is open', 'confirm false'],
        ['Prompt', { action: 'accept', text: 'Ada' }, 'prompt "Your name?" is open (default answer "Bob")', 'prompt Ada'],
      ];
      for (const [button, answer, note, out] of answers) {
        const clicked = await call('web_interact', { action: 'click', selector: handle(outline, new RegExp(`\\[button (e\\d+) "${button}"\\]`)) });
        assert.ok(JSON.stringify(clicked).replaceAll('\\', '').includes(note), JSON.stringify(clicked));
        const blocked = await client.callTool({ name: 'web_extract', arguments: { type: 'source' } });
        assert.equal(blocked.isError, true);
        assert.match(blocked.content[0].text, /dialog is open/);
        await call('web_dialog', answer);
        assert.equal(await value('web_extract', { type: 'javascript', code: 'out.textContent' }), out);
      }

      // Hovering reveals a menu.
      outline = textOf(await call('web_navigate', { url: `${pages.origin}/menu.html` }));
      assert.doesNotMatch(outline, /Settings/);
      await call('web_interact', { action: 'hover', selector: handle(outline, /\[button (e\d+) "Account"\]/) });
      assert.match(await value('web_snapshot', {}), /\[e\d+ "Settings" -> \/settings.html\]/);

      // Back and forward.
      const back = await call('web_navigate', { action: 'back' });
      assert.equal(valueOf(back).url, `${pages.origin}/dialogs.html`);
      assert.match(textOf(back), /\[button e\d+ "Alert"\]/);
      assert.equal((await value('web_navigate', { action: 'forward' })).url, `${pages.origin}/menu.html`);
      assert.equal((await value('web_navigate', { action: 'reload' })).url, `${pages.origin}/menu.html`);
    } catch (error) {
      console.error(`solvane-webdriver log:\n${daemon.log()}`);
      throw error;
    } finally {
      await bounded(client.close(), 'closing the client');
      await daemon.stop();
      pages.server.close();
      other.server.close();
    }
  });
