// orvixlib/testing from Jest: a scope of the shared service per test (each
// of Jest's workers is a process with a service of its own).
const orvix = require('orvixlib');
const { FakeService, reply, reset } = require('orvixlib/testing');

let scope;
beforeEach(async () => {
  scope = (await FakeService.shared()).scope();
  await scope.answer([{ match: { payload: 'transfer' }, times: 1, reply: reset() },
                      { match: { payload: 'transfer' }, reply: reply('DONE') }]);
  await orvix.initialize(scope.port, { clientId: scope.clientId });
});
afterEach(() => scope.close());

test('a transfer is retried after a failure on cue', async () => {
  await expect(orvix.request('transfer', { clientId: scope.clientId })).rejects.toBeInstanceOf(orvix.OrvixError);
  expect((await orvix.request('transfer', { clientId: scope.clientId })).text).toBe('DONE');
  await scope.waitFor(2, { payload: 'transfer' });
});
