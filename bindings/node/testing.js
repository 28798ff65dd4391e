'use strict';
// orvixlib/testing: a scripted stand-in for the OrvixService in a host's
// tests. FakeService starts the orvix-service the package carries, on a
// free port, with rules as JavaScript objects (the script format of the
// repository's docs/testing.md); it records every exchange, changes its
// rules while it runs, and ends with the process that started it (its
// standard input is its lifeline). OrvixLib talks to one port per process,
// so tests in parallel share one service, each in a scope of its own
// client id.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const START_MS = 30000;
const COMMAND_MS = 30000;
let lastClientId = 1000000;

class ServiceError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ServiceError';
  }
}

/** A client id no other scope of this process has. */
function nextClientId() {
  lastClientId += 1;
  return lastClientId;
}

function packagedService() {
  const name = process.platform === 'win32' ? 'orvix-service.exe' : 'orvix-service';
  return path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`, name);
}

function servicePath(given) {
  const program = given || process.env.ORVIX_SERVICE || packagedService();
  if (!fs.existsSync(program)) {
    throw new ServiceError(`no orvix-service at ${program}: the package carries one for linux-x64, ` +
                           'linux-arm64, win32-x64 and win32-ia32; ORVIX_SERVICE names another');
  }
  if (process.platform !== 'win32') {
    // npm keeps the mode a package gives, but not every unpacker does.
    const mode = fs.statSync(program).mode;
    if ((mode & 0o100) === 0) fs.chmodSync(program, mode | 0o111);
  }
  return program;
}

function ruleCommand(op, scope, rules, options) {
  const command = { op, rules: rules || [] };
  if (scope !== null && scope !== undefined) command.scope = scope;
  if (options && options.default !== undefined) {
    const fallback = options.default;
    command.default = fallback.reply || fallback.replies ? fallback : { reply: fallback };
  }
  if (options && options.strict) command.strict = true;
  return command;
}

function bytesOf(field) {
  if (field === null || field === undefined) return null;
  if (field.text !== undefined) return Buffer.from(field.text, 'utf8');
  return Buffer.from(field.base64, 'base64');
}

function exchangeOf(line) {
  const request = bytesOf(line.request);
  const text = request ? request.toString('utf8') : null;
  return {
    time: line.time, id: line.id, kind: line.kind, request, reply: bytesOf(line.reply),
    requestText: text, payload: text === null ? null : (text.includes('|') ? text.slice(text.indexOf('|') + 1) : text),
    rule: line.rule, durationMs: line.duration_ms, ended: line.ended,
    nearest: (line.nearest || []).map((miss) => ({ rule: miss.rule, differing: miss.differing })),
  };
}

function described(exchange) {
  let line = `'${exchange.requestText === null ? '(nothing)' : exchange.requestText}' -> ${exchange.ended} by ${exchange.rule || 'nothing'}`;
  for (const miss of exchange.nearest) line += `\n      nearest rule '${miss.rule}' differed in ${miss.differing.join(', ')}`;
  return line;
}

function whatCame(exchanges) {
  return exchanges.length === 0 ? '    nothing' : exchanges.map((e) => `    ${described(e)}`).join('\n');
}

class FakeService {
  /** rules and options.default: the script's; options.strict resets what no
   * rule answers; options.service names another orvix-service. */
  constructor(rules, options = {}) {
    this.rules = rules || null;
    this.options = options;
    this.port = 0;
    this.child = null;
    this.folder = null;
    this.log = '';
    this.answers = new Map();
    this.sequence = 0;
    this.ended = null;
    this.unrefd = false;
  }

  /** One service for the whole process, started at first use; it ends
   * with the process. Give each test a scope(). */
  static async shared() {
    if (!FakeService.sharedStart) {
      const service = new FakeService();
      FakeService.sharedStart = service.start().then(() => {
        service.unref();
        return service;
      });
    }
    return FakeService.sharedStart;
  }

  get recordPath() {
    if (!this.folder) throw new ServiceError('the service has not been started');
    return path.join(this.folder, 'record.jsonl');
  }

  async start() {
    if (this.child) return this;
    const program = servicePath(this.options.service);
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvix-fake-service-'));
    const args = ['--port', '0', '--control', '--record', this.recordPath];
    if (this.rules || this.options.default !== undefined || this.options.strict) {
      const script = ruleCommand('rules', null, this.rules, this.options);
      delete script.op;
      const scriptPath = path.join(this.folder, 'script.json');
      fs.writeFileSync(scriptPath, JSON.stringify(script));
      args.push('--script', scriptPath);
    }
    try {
      this.port = await this.spawn(program, args);
    } catch (error) {
      this.removeFolder();
      throw error;
    }
    return this;
  }

  spawn(program, args) {
    return new Promise((resolve, reject) => {
      // Standard input is the control channel and the service's lifeline.
      const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'], windowsHide: true });
      this.child = child;
      child.stderr.setEncoding('utf8');
      child.stderr.on('data', (text) => { this.log += text; });
      const lines = readline.createInterface({ input: child.stdout });
      const timer = setTimeout(() => fail(`did not print its port within ${START_MS / 1000} s`), START_MS);
      let started = false;
      const refusal = (why) => new ServiceError(`${program} did not start (${why}): ${this.log.trim() || '(nothing on its standard error)'}`);
      const fail = (why) => {
        if (started) return;
        started = true;
        clearTimeout(timer);
        this.child = null;
        child.kill();
        // Its last words are read once its output has closed.
        child.once('close', () => reject(refusal(why)));
      };
      child.on('error', (error) => {
        // Not started at all: no output will come, nor a close.
        if (started) return;
        started = true;
        clearTimeout(timer);
        this.child = null;
        reject(refusal(error.message));
      });
      child.on('exit', (code) => {
        fail(`exit status ${code}`);
        for (const waiting of this.answers.values()) waiting.reject(new ServiceError(`orvix-service has gone: ${this.log.trim()}`));
        this.answers.clear();
      });
      lines.on('line', (line) => {
        if (!started) {
          if (!/^\d+$/.test(line.trim())) return fail(`its first line was ${line}`);
          started = true;
          clearTimeout(timer);
          resolve(Number(line.trim()));
          return;
        }
        let answer;
        try { answer = JSON.parse(line); } catch { return; }
        const waiting = this.answers.get(answer.seq);
        if (waiting) {
          this.answers.delete(answer.seq);
          clearTimeout(waiting.timer);
          waiting.resolve(answer);
        }
      });
    });
  }

  /** Lets the process end while the service runs (the lifeline stops it
   * then); a command waiting for its answer still holds the process. */
  unref() {
    if (!this.child) return;
    this.unrefd = true;
    this.child.unref();
    for (const stream of [this.child.stdin, this.child.stdout, this.child.stderr]) stream.unref();
  }

  // While answers are awaited the service's output holds the event loop.
  holdWhileAwaited() {
    if (!this.unrefd || !this.child) return;
    if (this.answers.size > 0) this.child.stdout.ref();
    else this.child.stdout.unref();
  }

  command(command, { timeoutMs = COMMAND_MS, check = true } = {}) {
    const child = this.child;
    if (!child) return Promise.reject(new ServiceError('the service has not been started'));
    this.sequence += 1;
    const seq = this.sequence;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.answers.delete(seq);
        reject(new ServiceError(`orvix-service did not answer ${command.op}: ${this.log.trim()}`));
      }, timeoutMs);
      timer.unref();
      this.answers.set(seq, { resolve, reject, timer });
      this.holdWhileAwaited();
      child.stdin.write(`${JSON.stringify({ ...command, seq })}\n`);
    }).then((answer) => {
      this.holdWhileAwaited();
      if (check && !answer.ok) throw new ServiceError(`orvix-service refused it: ${answer.error}`);
      return answer;
    }, (error) => {
      this.holdWhileAwaited();
      throw error;
    });
  }

  /** Answers every client without a scope by these rules from now on; the port stays. */
  answer(rules, options = {}) { return this.command(ruleCommand('rules', null, rules, options)); }

  /** A scope for one test: a client id (a fresh one unless given) whose rules
   * answer only it and whose exchanges are only its. */
  scope(clientId) { return new ServiceScope(this, clientId === undefined ? nextClientId() : clientId); }

  /** Every connection that has ended so far, in order, from the record. */
  exchanges() {
    if (this.ended) return this.ended;
    let content;
    try { content = fs.readFileSync(this.recordPath); } catch { return []; }
    // Only whole lines: the service may be writing the next one now.
    const whole = content.subarray(0, content.lastIndexOf(10) + 1).toString('utf8');
    return whole.split('\n').filter((line) => line.trim()).map((line) => exchangeOf(JSON.parse(line)));
  }

  /** Stops the service; its exchanges stay readable. */
  async stop() {
    const child = this.child;
    if (!child) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.stdin.end();
    const killer = setTimeout(() => child.kill('SIGKILL'), 10000);
    await exited;
    clearTimeout(killer);
    this.ended = this.exchanges();
    this.child = null;
    this.removeFolder();
  }

  removeFolder() {
    if (this.folder) fs.rmSync(this.folder, { recursive: true, force: true });
    this.folder = null;
  }
}

/** One test's part of a shared FakeService. */
class ServiceScope {
  constructor(service, clientId) {
    this.service = service;
    this.clientId = clientId;
    this.strict = false;
  }

  get port() { return this.service.port; }

  /** Answers this client id by these rules from now on ({default, strict}). */
  async answer(rules, options = {}) {
    await this.service.command(ruleCommand('rules', this.clientId, rules, options));
    this.strict = Boolean(options.strict);
  }

  /** Adds rules after this client id's own. */
  add(rules) { return this.service.command(ruleCommand('add', this.clientId, rules, {})); }

  /** Drops this client id's rules. */
  async reset() {
    await this.service.command({ op: 'reset', scope: this.clientId });
    this.strict = false;
  }

  exchanges() { return this.service.exchanges().filter((e) => e.id === this.clientId); }

  unmatched() { return this.exchanges().filter((e) => e.rule === 'unmatched'); }

  async wait(count, match, withinMs, ended) {
    const command = { op: 'wait', count, within_ms: withinMs, match: { ...(match || {}), id: this.clientId } };
    if (ended) command.ended = ended;
    return this.service.command(command, { timeoutMs: withinMs + COMMAND_MS, check: false });
  }

  /** Waits until `count` of this id's exchanges fit `match` (a rule's match
   * keys), answered by the service as they are recorded; rejects with what
   * came after `withinMs` (5 s by default). */
  async waitFor(count, match = {}, { withinMs = 5000, ended } = {}) {
    const answer = await this.wait(count, match, withinMs, ended);
    if (answer.found === undefined) throw new ServiceError(`orvix-service refused the wait: ${answer.error}`);
    if (!answer.ok) {
      throw new Error(`waited ${withinMs} ms for ${count} exchange(s) of client ${this.clientId} matching ` +
                      `${JSON.stringify(match)}; found ${answer.found}. What came:\n${whatCame(this.exchanges())}`);
    }
    return this.exchanges();
  }

  /** Exactly `count` of this id's exchanges fit (0 included), once `withinMs` has passed. */
  async assertCount(count, match = {}, { withinMs = 0, ended } = {}) {
    const waited = await this.wait(count, match, withinMs, ended);
    const found = (await this.wait(count + 1, match, 0, ended)).found;
    if (!waited.ok || found !== count) {
      throw new Error(`${found} exchange(s) of client ${this.clientId} matching ${JSON.stringify(match)}, ` +
                      `not ${count}. What came:\n${whatCame(this.exchanges())}`);
    }
  }

  /** This id's requests hold these payloads in turn, others between allowed. */
  assertOrder(...payloads) {
    const came = this.exchanges();
    let at = 0;
    payloads.forEach((payload, step) => {
      while (at < came.length && came[at].payload !== payload) at += 1;
      if (at === came.length) {
        throw new Error(`no request of client ${this.clientId} with payload '${payload}' (${step + 1} of ` +
                        `${payloads.length}) in turn. What came:\n${whatCame(came)}`);
      }
      at += 1;
    });
  }

  /** Drops this id's rules; under strict rules rejects listing what none matched. */
  async close() {
    const unmatched = this.strict ? this.unmatched() : [];
    if (this.service.child) await this.reset();
    if (unmatched.length > 0) {
      throw new Error(`${unmatched.length} request(s) of client ${this.clientId} matched no rule:\n${whatCame(unmatched)}`);
    }
  }
}

const reply = (text, extra = {}) => ({ ...(Buffer.isBuffer(text) ? { base64: text.toString('base64') } : { text }), ...extra });
const close = (extra = {}) => ({ close: true, ...extra });
const reset = (extra = {}) => ({ reset: true, ...extra });
const hang = () => ({ hang: true });

module.exports = { FakeService, ServiceScope, ServiceError, nextClientId, packagedService, reply, close, reset, hang };
