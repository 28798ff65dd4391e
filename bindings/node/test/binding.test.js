'use strict';
// The orvixlib package's calls, from the staged package (ORVIX_NODE_PACKAGE)
// against the orvix-service it carries.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');

// Node in a process of its own, its output on files (Node's Windows build
// under Wine cannot start with a pipe for its output); ORVIX_NODE_COMMAND
// (a JSON list) names how, under an emulator.
function runNode(program) {
  const command = process.env.ORVIX_NODE_COMMAND ? JSON.parse(process.env.ORVIX_NODE_COMMAND) : [process.execPath];
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvix-node-'));
  const [out, err] = [path.join(folder, 'out'), path.join(folder, 'err')];
  const files = [fs.openSync(out, 'w'), fs.openSync(err, 'w')];
  const run = spawnSync(command[0], [...command.slice(1), '-e', program], { stdio: ['ignore', files[0], files[1]] });
  files.forEach((file) => fs.closeSync(file));
  const result = { status: run.status, out: fs.readFileSync(out, 'utf8'), err: fs.readFileSync(err, 'utf8') };
  fs.rmSync(folder, { recursive: true, force: true });
  return result;
}

const packageDir = process.env.ORVIX_NODE_PACKAGE;
const orvix = require(packageDir);
const { FakeService, reply, reset } = require(`${packageDir}/testing`);

describe('the calls', () => {
  let service;
  before(async () => {
    service = await new FakeService([
      { match: { payload: 'slow' }, reply: reply('late', { delay_ms: 2000 }) },
      { match: { payload: 'drop' }, reply: reset() },
      { match: { payload: 'long' }, reply: reply('x'.repeat(5000)) },
      { match: { payload: 'bytes' }, reply: { base64: Buffer.from([0, 255, 65]).toString('base64') } },
    ]).start();
    await orvix.initialize(service.port);
  });
  after(() => service.stop());

  it('answers each call in its Promise and its Sync form', async () => {
    const cases = [
      ['initialize', () => orvix.initialize(service.port, { clientId: 7 }), 'OK 7'],
      ['initializeSync', async () => orvix.initializeSync(service.port, { clientId: 8 }), 'OK 8'],
      ['request', () => orvix.request('ping', { clientId: 7 }), 'ping'],
      ['requestSync', async () => orvix.requestSync('ping'), 'ping'],
      ['a Buffer payload', () => orvix.request(Buffer.from('héllo')), 'héllo'],
    ];
    for (const [name, call, text] of cases) {
      const got = await call();
      assert.equal(got.result, orvix.Result.OK, name);
      assert.equal(got.text, text, name);
      assert.ok(Buffer.isBuffer(got.bytes), name);
    }
    assert.deepEqual([...(await orvix.request('bytes')).bytes], [0, 255, 65]);
  });

  it('cuts a reply to the capacity, at it and over it', async () => {
    assert.equal((await orvix.request('long', { capacity: 5000 })).text.length, 5000);
    assert.equal((await orvix.request('long', { capacity: 10 })).text, 'x'.repeat(10));
    assert.equal(orvix.requestSync('long', { capacity: 0 }).text, '');
  });

  it('rejects a failed call with an OrvixError, or resolves by the option', async () => {
    await assert.rejects(orvix.request('drop'), (error) => error instanceof orvix.OrvixError &&
                         error.result === orvix.Result.FAILED);
    assert.throws(() => orvix.requestSync('drop'), orvix.OrvixError);
    assert.equal((await orvix.request('drop', { resolveOnFailure: true })).result, orvix.Result.FAILED);
    const tooLong = await orvix.request('y'.repeat(orvix.REQUEST_TEXT_LIMIT), { resolveOnFailure: true });
    assert.equal(tooLong.result, orvix.Result.REFUSED);
  });

  it('refuses bad arguments before any call', () => {
    const cases = [
      [() => orvix.requestSync('a\0b'), TypeError, /zero byte/],
      [() => orvix.requestSync(42), TypeError, /string or a Buffer/],
      [() => orvix.requestSync('a', { clientId: 2 ** 31 }), RangeError, /32-bit/],
      [() => orvix.requestSync('a', { capacity: -1 }), RangeError, /capacity/],
      [() => orvix.initializeSync(1.5), RangeError, /port/],
    ];
    for (const [call, type, words] of cases) assert.throws(call, (error) => error instanceof type && words.test(error.message));
  });

  it('never holds the event loop while a call waits for its reply', async () => {
    let ticked = false;
    const pending = orvix.request('slow').then((got) => ({ got, tickedBefore: ticked }));
    setTimeout(() => { ticked = true; }, 10);
    const { got, tickedBefore } = await pending;
    assert.equal(got.text, 'late');
    assert.ok(tickedBefore, 'a 10 ms timer had not fired by the time a 2 s reply came');
  });

  it('answers 1,000 concurrent Promise calls, each its own', async () => {
    const calls = Array.from({ length: 1000 }, (_, i) => orvix.request(`call ${i}`, { clientId: i }));
    const replies = await Promise.all(calls);
    replies.forEach((got, i) => assert.equal(got.text, `call ${i}`));
  });
});

describe('the package', () => {
  it('writes the library\'s stage lines on standard output', async () => {
    const service = await new FakeService().start();
    try {
      const program = `const o = require(${JSON.stringify(packageDir)}); o.initializeSync(${service.port}); o.requestSync('ping');`;
      const { status, out, err } = runNode(program);
      assert.equal(status, 0, err);
      for (const stage of ['Initializing OrvixLib #0', 'Sending request', 'Response: ping']) assert.match(out, new RegExp(stage));
    } finally {
      await service.stop();
    }
  });

  it('says which platform has no prebuilt addon and where it looked', () => {
    const program = `Object.defineProperty(process, 'arch', { value: 'riscv64' }); require(${JSON.stringify(packageDir)}).requestSync('x');`;
    const { status, err } = runNode(program);
    assert.notEqual(status, 0);
    assert.match(err, new RegExp(`no prebuilt addon for ${process.platform}-riscv64: looked for .*prebuilds[\\\\/]${process.platform}-riscv64`));
  });

  it('carries the header\'s version', () => {
    const fs = require('node:fs');
    const header = fs.readFileSync(`${__dirname}/../../../include/orvixlib.h`, 'utf8');
    const part = (name) => header.match(new RegExp(`#define ORVIX_VERSION_${name} (\\d+)`))[1];
    assert.equal(orvix.version, `${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`);
  });
});
