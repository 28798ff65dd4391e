// orvixlib/testing from Mocha: a scope of the shared service per test.
const assert = require('node:assert/strict');
const orvix = require('orvixlib');
const { FakeService, reply } = require('orvixlib/testing');

describe('an account, under Mocha', function () {
  let scope;
  beforeEach(async function () {
    scope = (await FakeService.shared()).scope();
    await scope.answer([{ match: { payload: 'balance' }, reply: reply('12.50') }]);
    await orvix.initialize(scope.port, { clientId: scope.clientId });
  });
  afterEach(() => scope.close());

  it('has a balance', async function () {
    assert.equal((await orvix.request('balance', { clientId: scope.clientId })).text, '12.50');
    await scope.assertCount(1, { payload: 'balance' });
  });

  it('sees only its own exchanges', async function () {
    assert.equal(scope.exchanges().length, 1);  // its initialisation
  });
});
