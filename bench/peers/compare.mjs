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
const kSourceRounds = Math.max(3, Math.ceil(kRounds / 6));
const kStarts = Math.max(5, Math.ceil(kRounds / 3));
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
  // The stack bench's pages (bench/stack_actions.cpp): a 5 MB document and a 3000 px one.
  '/big.html': bigPage(),
  '/long.html': `<!doctype html><html><head><title>Long page</title><style>body{margin:0}
#tall{height:3000px;background:linear-gradient(red,blue)}</style></head>
<body><div id="tall"></div></body></html>`,
};

function bigPage() {
  const paragraph = '<p class="row">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do ' +
    'eiusmod tempor incididunt ut labore et dolore magna aliqua &amp; more.</p>\n';
  const head = '<!doctype html><html><head><title>Big page</title></head><body>';
  return head + paragraph.repeat(Math.ceil((5 * 1024 * 1024 - head.length) / paragraph.length)) +
    '</body></html>';
}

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

const elapsedMs = (start) => Number(process.hrtime.bigint() - start) / 1e6;

// A screenshot waits for the browser's next frame, which a 60 Hz clock paces: at the steady
// rhythm of calls in a row, a server locks to one phase of that clock and its median moves by
// up to a frame from run to run. A random pause before each such sample spreads the phases.
const kFrameMs = 1000 / 60;

// The median time of `rounds` calls, and the characters of text the last one answered.
async function timeAction(session, move, rounds, { framePaced = false } = {}) {
  const samples = [];
  let chars = 0;
  for (let i = 0; i < rounds; ++i) {
    if (framePaced) await new Promise((resolve) => setTimeout(resolve, Math.random() * kFrameMs));
    const start = process.hrtime.bigint();
    chars = (await session.call(move)).length;
    samples.push(elapsedMs(start));
  }
  return { ms: median(samples), chars };
}

// From the spawn of the server (and of our daemon, which a host starts beside it) until the
// first navigate has answered: what a model waits for before its first page.
async function spawnToFirstNavigate(server, url) {
  const start = process.hrtime.bigint();
  const session = await open(server, { ourDaemon, workDir: kWorkDir, callMs: kCallMs });
  try {
    await session.call(server.navigate(url));
    return elapsedMs(start);
  } finally {
    await session.close();
  }
}

const frameServer = await servePages(kPages, '');
// Another host name for the frame: another origin.
const pageServer = await servePages(kPages, `http://localhost:${frameServer.server.address().port}`);
const { origin } = pageServer;
const serverList = servers({ peersDir, ourProgram });
const rows = [];
for (const server of serverList) {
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
    row.evaluateMs = (await timeAction(session, server.evaluate('1+1'), kRounds)).ms;
    row.navigateMs = (await timeAction(session, server.navigate(`${origin}/small.html`), kRounds)).ms;
    row.screenshotMs = (await timeAction(session, server.screenshot(), kRounds, { framePaced: true })).ms;
    await session.call(server.navigate(`${origin}/long.html`));
    row.fullPageMs = (await timeAction(session, server.fullScreenshot(), kRounds, { framePaced: true })).ms;
    await session.call(server.navigate(`${origin}/big.html`));
    ({ ms: row.sourceMs, chars: row.sourceChars } = await timeAction(session, server.source(), kSourceRounds));
  });
  rows.push(row);
}
// The starts take turns server by server, so that each meets the same load.
const starts = rows.map(() => []);
for (let round = 0; round < kStarts; ++round) {
  for (const [i, server] of serverList.entries()) {
    try {
      starts[i].push(await spawnToFirstNavigate(server, `${origin}/small.html`));
    } catch (error) {
      rows[i].startError = String(error.message ?? error).slice(0, 300);
    }
  }
}
rows.forEach((row, i) => { if (starts[i].length) row.startMs = median(starts[i]); });
frameServer.server.close();
pageServer.server.close();
rmSync(kWorkDir, { recursive: true, force: true });

const cell = (outcome) => (outcome.error ? `failed: ${outcome.error}` : `${outcome.calls} calls, ${outcome.chars} chars`);
const ms = (value) => (value === undefined ? '-' : value.toFixed(1));
console.log('| server | log in | form in a cross-origin iframe | wait for late text |');
console.log('|---|---|---|---|');
for (const row of rows) {
  console.log(`| ${row.server} | ${cell(row.login)} | ${cell(row.frameForm)} | ${cell(row.lateText)} |`);
}
console.log(`\nMedian ms (${kRounds} of each action, ${kSourceRounds} page sources, ${kStarts} starts):\n`);
console.log('| server | evaluate | warm navigate | viewport screenshot | full-page screenshot | ' +
  '5 MB page source (chars read) | spawn to first navigate |');
console.log('|---|---:|---:|---:|---:|---:|---:|');
for (const row of rows) {
  const source = row.sourceMs === undefined ? '-' : `${ms(row.sourceMs)} (${row.sourceChars})`;
  console.log(`| ${row.server} | ${ms(row.evaluateMs)} | ${ms(row.navigateMs)} | ` +
    `${ms(row.screenshotMs)} | ${ms(row.fullPageMs)} | ${source} | ${ms(row.startMs)} |`);
  if (row.timing.error) console.log(`  timing failed: ${row.timing.error}`);
  if (row.startError) console.log(`  a start failed: ${row.startError}`);
}
