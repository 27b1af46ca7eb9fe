// Our stack beside the leading browser MCP servers, as a model meets each: the same tasks on the
// same loopback pages in the same Chromium, through the official MCP SDK. For each server it
// prints how many calls a task takes and how many characters of text the model reads on the
// way, and the median time of the hot actions.
//
// Usage: node compare.mjs <peers-dir> <mcp-stdio> <solvane-webdriver> [rounds]
// (bench/peers/run.sh installs the peers into <peers-dir> and builds our programs.)
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { servePages } from '../../tests/sdk/session.mjs';
import { open, servers } from './servers.mjs';

const [peersDir, ourProgram, ourDaemon, roundsArg] = process.argv.slice(2);
assert.ok(peersDir && ourProgram && ourDaemon,
  'usage: node compare.mjs <peers-dir> <mcp-stdio> <solvane-webdriver> [rounds]');
const kRounds = Number(roundsArg ?? 30);
const kCallMs = 60000;
// The servers run here: a peer may write its snapshots and logs into its working folder.
const kWorkDir = mkdtempSync(path.join(tmpdir(), 'solvane-peers-'));

const kPages = {
  '/login.html': `<!doctype html><title>Log in</title><h1>Welcome back</h1>
<form action="/echo" method="post">
<label for="user">User name</label> <input id="user" name="user">
<label>Password <input name="pass" type="password"></label>
<button type="submit">Log in</button></form>`,
  '/payment.html': `<!doctype html><title>Payment</title>
<form action="/echo" method="post"><label>Card number <input name="card"></label>
<button>Pay</button></form>`,
  '/late.html': `<!doctype html><title>Late</title><p id="state">Loading...</p>
<script>setTimeout(() => { state.textContent = 'Ready to go'; }, 1500);</script>`,
  '/small.html': '<!doctype html><title>Small</title><p>A small page.</p>',
};

// What a model does: it uses the handles it was shown, and asks for the page only when it
// was not shown what it needs.
async function findRefs(server, session, shown, wanted) {
  const lookup = (text) => wanted.map(([role, name]) => text.match(server.ref(role, name))?.[1]);
  let refs = lookup(shown);
  if (refs.some((ref) => !ref)) refs = lookup(await session.call(server.snapshot()));
  assert.ok(refs.every(Boolean), `${server.name}: no ${JSON.stringify(wanted)} in the page`);
  return refs;
}

async function fillAndSubmit(server, session, shown, fields, button, expected) {
  const refs = await findRefs(server, session, shown,
    [...fields.map(([role, name]) => [role, name]), ['button', button]]);
  const named = fields.map(([, name, value], i) => ({ ref: refs[i], name, value }));
  if (server.fillAll) {
    await session.call(server.fillAll(named));
  } else {
    for (const { ref, value } of named) await session.call(server.fill(ref, value));
  }
  let after = await session.call(server.click(refs.at(-1), button));
  if (!after.includes(expected)) after = await session.call(server.snapshot());
  assert.ok(after.includes(expected), `${server.name}: the result does not show ${expected}:\n${after}`);
}

async function task(server, name, run) {
  const session = await open(server, { ourDaemon, workDir: kWorkDir, callMs: kCallMs });
  if (server.fillAll === null) {
    const interact = session.tools.find((tool) => tool.name === 'web_interact');
    if (interact?.inputSchema?.properties?.fields) {
      server.fillAll = (fields) => ['web_interact', { action: 'fill',
        fields: Object.fromEntries(fields.map(({ ref, value }) => [ref, value])) }];
    }
  }
  try {
    await run(session);
    return { ...session.tally };
  } catch (error) {
    return { error: String(error.message ?? error).slice(0, 300) };
  } finally {
    await session.close();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function timeAction(session, move, rounds) {
  const samples = [];
  for (let i = 0; i < rounds; ++i) {
    const start = process.hrtime.bigint();
    await session.call(move);
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return median(samples);
}

const frameServer = await servePages(kPages, '');
// Another host name for the frame: another origin.
const pageServer = await servePages(kPages, `http://localhost:${frameServer.server.address().port}`);
const { origin } = pageServer;
const rows = [];
for (const server of servers({ peersDir, ourProgram })) {
  const row = { server: server.name };
  row.login = await task(server, 'login', async (session) => {
    const shown = await session.call(server.navigate(`${origin}/login.html`));
    await fillAndSubmit(server, session, shown,
      [['textbox', 'User name', 'ada'], ['textbox', 'Password', 'pw']], 'Log in', 'user=ada&pass=pw');
  });
  row.frameForm = await task(server, 'frame form', async (session) => {
    const shown = await session.call(server.navigate(`${origin}/outer.html`));
    await fillAndSubmit(server, session, shown, [['textbox', 'Card number', '4242']], 'Pay', 'card=4242');
  });
  row.lateText = await task(server, 'late text', async (session) => {
    await session.call(server.navigate(`${origin}/late.html`));
    const shown = await session.call(server.waitText('Ready to go'));
    assert.ok(shown.includes('Ready to go'));
  });
  row.timing = await task(server, 'timing', async (session) => {
    await session.call(server.navigate(`${origin}/small.html`));
    row.evaluateMs = await timeAction(session, server.evaluate('1+1'), kRounds);
    row.navigateMs = await timeAction(session, server.navigate(`${origin}/small.html`), kRounds);
    row.screenshotMs = await timeAction(session, server.screenshot(), Math.ceil(kRounds / 3));
  });
  rows.push(row);
}
frameServer.server.close();
pageServer.server.close();
rmSync(kWorkDir, { recursive: true, force: true });

const cell = (outcome) => (outcome.error ? `failed: ${outcome.error}` : `${outcome.calls} calls, ${outcome.chars} chars`);
const ms = (value) => (value === undefined ? '-' : value.toFixed(1));
console.log('| server | log in | form in a cross-origin iframe | wait for late text | evaluate ms | warm navigate ms | screenshot ms |');
console.log('|---|---|---|---|---:|---:|---:|');
for (const row of rows) {
  console.log(`| ${row.server} | ${cell(row.login)} | ${cell(row.frameForm)} | ${cell(row.lateText)} | ` +
    `${ms(row.evaluateMs)} | ${ms(row.navigateMs)} | ${ms(row.screenshotMs)} |`);
  if (row.timing.error) console.log(`  timing failed: ${row.timing.error}`);
}
