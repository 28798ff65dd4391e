'use strict';
// orvixlib/testing as a host's tests use it from node:test: a shared
// service, a scope per test, rules changed while it runs, waits, counts,
// order, strict scopes, and the lifeline.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it } = require('node:test');

const packageDir = process.env.ORVIX_NODE_PACKAGE;
const orvix = require(packageDir);
const { FakeService, reply, reset } = require(`${packageDir}/testing`);

async function scoped() {
  const service = await FakeService.shared();
  await orvix.initialize(service.port);
  return service.scope();
}

describe('a scope on the shared service', () => {
  it('answers only its id, by rules changed while the service runs', async () => {
    const [mine, theirs] = [await scoped(), await scoped()];
    await mine.answer([{ match: { payload: 'balance' }, reply: reply('12.50') }]);
    await theirs.answer([{ match: { payload: 'balance' }, reply: reply('3.00') }]);
    const [a, b] = await Promise.all([orvix.request('balance', { clientId: mine.clientId }),
                                      orvix.request('balance', { clientId: theirs.clientId })]);
    assert.equal(a.text, '12.50');
    assert.equal(b.text, '3.00');
    await mine.answer([{ match: { payload: 'balance' }, reply: reply('13.00') }]);
    assert.equal((await orvix.request('balance', { clientId: mine.clientId })).text, '13.00');
    assert.equal(mine.exchanges().length, 2);
    await Promise.all([mine.close(), theirs.close()]);
  });

  it('waits for a background request, counts and checks order', async () => {
    const scope = await scoped();
    const background = orvix.request('report', { clientId: scope.clientId });
    await scope.waitFor(1, { payload: 'report' }, { withinMs: 30000 });
    await background;
    await orvix.request('logout', { clientId: scope.clientId });
    await scope.assertCount(1, { payload: 'report' });
    await scope.assertCount(0, { payload: 'transfer' });
    scope.assertOrder('report', 'logout');
    assert.throws(() => scope.assertOrder('logout', 'report'), /in turn/);
    await assert.rejects(scope.waitFor(1, { payload: 'transfer' }, { withinMs: 50 }), /found 0.*What came/s);
    await scope.close();
  });

  it('fails a strict scope at its close, naming the nearest rule', async () => {
    const scope = await scoped();
    await scope.answer([{ name: 'balance', match: { payload: 'balance' }, reply: reply('1.00') },
                        { match: { payload: 'flaky' }, times: 1, reply: reset() }], { strict: true });
    const failed = await orvix.request('balanse', { clientId: scope.clientId, resolveOnFailure: true });
    assert.equal(failed.result, orvix.Result.FAILED);
    await assert.rejects(scope.close(), /nearest rule 'balance' differed in payload/);
  });
});

async function until(ready, what) {
  const deadline = Date.now() + 60000;
  while (!ready()) {
    if (Date.now() > deadline) throw new Error(`no ${what} within 60 s`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe('the lifeline', () => {
  it('ends the service with the process that started it', async () => {
    // The starter says its service's process id on a file (Node's Windows
    // build under Wine cannot start with a pipe for its output).
    const told = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orvix-lifeline-')), 'pid');
    const program = `const { FakeService } = require(${JSON.stringify(`${packageDir}/testing`)});
      new FakeService().start().then((s) => { require('fs').writeFileSync(${JSON.stringify(told)}, String(s.child.pid)); setInterval(() => {}, 1000); });`;
    const command = process.env.ORVIX_NODE_COMMAND ? JSON.parse(process.env.ORVIX_NODE_COMMAND) : [process.execPath];
    const starter = spawn(command[0], [...command.slice(1), '-e', program], { stdio: 'ignore' });
    await until(() => fs.existsSync(told) && fs.readFileSync(told, 'utf8').length > 0, 'process id from the starter');
    const pid = Number(fs.readFileSync(told, 'utf8'));
    starter.kill('SIGKILL');
    const deadline = Date.now() + 60000;
    let alive = true;
    while (alive && Date.now() < deadline) {
      try { process.kill(pid, 0); await new Promise((resolve) => setTimeout(resolve, 50)); } catch { alive = false; }
    }
    assert.equal(alive, false, 'orvix-service outlived the process that started it');
  });
});
