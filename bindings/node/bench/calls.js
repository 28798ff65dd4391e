#!/usr/bin/env node
'use strict';
// The Node.js addon's calls against the C library's, on one orvix-service:
// per call, requestSync against one C thread (target: within 1.05 of C);
// throughput, 16 concurrent Promise calls on libuv's default pool of 4
// against 4 C threads (target: at least 0.9 of C). Rounds alternate
// between the two; the median of the per-round ratios is printed.
//
//     node bindings/node/bench/calls.js PACKAGE_DIR ORVIX_SERVICE ORVIX_C_CALL_RATE [ROUNDS] [ROUND_MS]
//
// The library's log lines go to /dev/null: this process's standard output
// is reopened there, as the C program's is.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');

const path = require('node:path');

const [packageArgument, servicePath, cRate, rounds = '9', roundMs = '2000'] = process.argv.slice(2);
const packageDir = packageArgument && path.resolve(packageArgument);
if (!cRate) {
  console.error('usage: calls.js PACKAGE_DIR ORVIX_SERVICE ORVIX_C_CALL_RATE [ROUNDS] [ROUND_MS]');
  process.exit(2);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function cCallsPerSecond(port, threads) {
  const run = spawnSync(cRate, [String(port), String(threads), roundMs], { stdio: ['ignore', 'ignore', 'pipe'] });
  if (run.status !== 0) throw new Error(`orvix_c_call_rate failed: ${run.stderr}`);
  return Number(String(run.stderr).trim());
}

// The node side runs in a child of its own, its standard output on
// /dev/null like the C program's, for a round of MS.
function nodeCallsPerSecond(port, mode) {
  const program = `
    const orvix = require(${JSON.stringify(packageDir)});
    orvix.initializeSync(${port});
    const end = Date.now() + ${Number(roundMs)};
    let calls = 0;
    async function lane() { while (Date.now() < end) { await orvix.request('ping'); calls += 1; } }
    (async () => {
      if (${JSON.stringify(mode)} === 'sync') { while (Date.now() < end) { orvix.requestSync('ping'); calls += 1; } }
      else { await Promise.all(Array.from({ length: 16 }, lane)); }
      process.stderr.write(String(calls * 1000 / ${Number(roundMs)}));
    })();`;
  const run = spawnSync(process.execPath, ['-e', program], { stdio: ['ignore', 'ignore', 'pipe'] });
  if (run.status !== 0) throw new Error(`the node round failed: ${run.stderr}`);
  return Number(String(run.stderr).trim());
}

async function main() {
  const service = spawn(servicePath, ['--port', '0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve) => service.stdout.once('data', (data) => resolve(Number(String(data).split('\n')[0]))));
  try {
    const perCall = [];
    const throughput = [];
    const figures = { sync: [], c1: [], promise: [], c4: [] };
    for (let round = 0; round < Number(rounds); round += 1) {
      const order = round % 2 === 0;
      const [c1, sync] = order ? [cCallsPerSecond(port, 1), nodeCallsPerSecond(port, 'sync')]
                               : [nodeCallsPerSecond(port, 'sync'), cCallsPerSecond(port, 1)].reverse();
      const [c4, promise] = order ? [cCallsPerSecond(port, 4), nodeCallsPerSecond(port, 'promise')]
                                  : [nodeCallsPerSecond(port, 'promise'), cCallsPerSecond(port, 4)].reverse();
      figures.sync.push(sync); figures.c1.push(c1); figures.promise.push(promise); figures.c4.push(c4);
      perCall.push(c1 / sync);
      throughput.push(promise / c4);
    }
    const line = (label, value, target, met) => console.log(`${label.padEnd(58)}${value}  ${target}  ${met ? 'met' : 'NOT met'}`);
    console.log(`median of ${rounds} rounds of ${roundMs} ms`);
    console.log(`  C, 1 thread            ${median(figures.c1).toFixed(0)} calls/s;  requestSync ${median(figures.sync).toFixed(0)} calls/s`);
    console.log(`  C, 4 threads           ${median(figures.c4).toFixed(0)} calls/s;  16 Promise calls ${median(figures.promise).toFixed(0)} calls/s`);
    const p = median(perCall);
    const t = median(throughput);
    line('  requestSync per call / C per call', p.toFixed(3), 'target <= 1.05', p <= 1.05);
    line('  16 Promise calls / 4 C threads, throughput', t.toFixed(3), 'target >= 0.90', t >= 0.9);
  } finally {
    service.kill();
  }
}

main().catch((error) => { console.error(error.message); process.exit(1); });
