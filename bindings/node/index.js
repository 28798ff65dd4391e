'use strict';
// orvixlib: OrvixLib's calls for Node.js. The Promise calls run on libuv's
// thread pool, never on the event loop; the Sync calls block the calling
// thread for the whole exchange, for scripts.
const fs = require('node:fs');
const path = require('node:path');

const Result = Object.freeze({ OK: 0, REFUSED: 1, FAILED: -1 });
const REQUEST_TEXT_LIMIT = 16383;
const CARRIED = ['linux-x64', 'linux-arm64', 'win32-x64', 'win32-ia32'];
const DEFAULT_CAPACITY = 4096;

class OrvixError extends Error {
  constructor(result, message) {
    super(message);
    this.name = 'OrvixError';
    this.result = result;
  }
}

function libraryName(platform) {
  return platform === 'win32' ? 'OrvixLib.dll' : 'libOrvixLib.so.1';
}

// The prebuilt addon for this platform, and the library beside it (or the
// one ORVIX_LIBRARY names).
function loadAddon() {
  const platform = `${process.platform}-${process.arch}`;
  const folder = path.join(__dirname, 'prebuilds', platform);
  const addonPath = path.join(folder, 'orvixlib.node');
  if (!fs.existsSync(addonPath)) {
    throw new Error(`orvixlib has no prebuilt addon for ${platform}: looked for ${addonPath}; ` +
                    `the package carries ${CARRIED.join(', ')}`);
  }
  const addon = require(addonPath);
  const libraryPath = process.env.ORVIX_LIBRARY || path.join(folder, libraryName(process.platform));
  addon.load(libraryPath);
  return { addon, libraryPath };
}

let loaded = null;
function native() {
  if (loaded === null) loaded = loadAddon();
  return loaded.addon;
}

function int32(name, value) {
  if (!Number.isInteger(value) || value < -2147483648 || value > 2147483647) {
    throw new RangeError(`${name} must be a 32-bit signed integer, not ${value}`);
  }
  return value;
}

function capacityOf(options) {
  const capacity = options && options.capacity !== undefined ? options.capacity : DEFAULT_CAPACITY;
  if (!Number.isInteger(capacity) || capacity < 0 || capacity >= 2147483647) {
    throw new RangeError(`capacity must be 0 to 2147483646, not ${capacity}`);
  }
  return capacity;
}

function clientIdOf(options) {
  if (!options || options.clientId === undefined || options.clientId === null) return null;
  return int32('clientId', options.clientId);
}

function payloadOf(payload) {
  let bytes;
  if (typeof payload === 'string') bytes = Buffer.from(payload, 'utf8');
  else if (Buffer.isBuffer(payload) || payload instanceof Uint8Array) bytes = Buffer.from(payload);
  else throw new TypeError('the payload must be a string or a Buffer');
  if (bytes.includes(0)) throw new TypeError('the payload holds a zero byte, which would cut it');
  return bytes;
}

const RESULT_WORDS = { 1: 'refused (no port set, or an argument the library refuses; its log line says which)',
                       '-1': 'failed (the connection, the send or the receive)' };

// {result, bytes} from the addon to the reply users get, or a rejection.
function replyOf(outcome, options, call) {
  const reply = { result: outcome.result, bytes: outcome.bytes, text: outcome.bytes.toString('utf8') };
  if (outcome.result !== Result.OK && !(options && options.resolveOnFailure)) {
    throw new OrvixError(outcome.result, `${call}: ${RESULT_WORDS[outcome.result] || `result ${outcome.result}`}`);
  }
  return reply;
}

function initializeArguments(port, options) {
  return [true, clientIdOf(options), int32('port', port), capacityOf(options)];
}

function requestArguments(payload, options) {
  return [false, clientIdOf(options), payloadOf(payload), capacityOf(options)];
}

/** Stores the port for every later call of the process and announces the client. */
async function initialize(port, options) {
  const args = initializeArguments(port, options);
  return replyOf(await native().call(...args), options, 'initialize');
}

function initializeSync(port, options) {
  return replyOf(native().callSync(...initializeArguments(port, options)), options, 'initialize');
}

/** Sends "<clientId>|<payload>" to the service and resolves with its reply. */
async function request(payload, options) {
  const args = requestArguments(payload, options);
  return replyOf(await native().call(...args), options, 'request');
}

function requestSync(payload, options) {
  return replyOf(native().callSync(...requestArguments(payload, options)), options, 'request');
}

/** The library file loaded (the package's own, or ORVIX_LIBRARY's). */
function libraryPath() {
  native();
  return loaded.libraryPath;
}

module.exports = {
  Result, OrvixError, REQUEST_TEXT_LIMIT,
  initialize, initializeSync, request, requestSync, libraryPath,
  version: require('./package.json').version,
};
