#!/usr/bin/env bash
# check-package.sh PACKAGE_DIR NPM_DIR WORK_DIR
#
# The orvixlib npm package as a user gets it: packed by npm pack, installed
# offline into a new project (`npm install ./orvixlib-VERSION.tgz`), the
# README's program run against the orvix-service the package carries, the
# README's node:test test run, and the typings of both compiled by tsc
# --strict (TypeScript from NPM_DIR).
set -euo pipefail
package_dir=$(realpath "$1")
npm_dir=$(realpath "$2")
work_dir=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
unset ORVIX_LIBRARY ORVIX_SERVICE

rm -rf "$work_dir" && mkdir -p "$work_dir/packed" "$work_dir/consumer"
(cd "$work_dir/packed" && npm pack --silent "$package_dir" > /dev/null)
tarball=$(echo "$work_dir"/packed/orvixlib-*.tgz)
version=$(node -p "require('$package_dir/package.json').version")
[ "$(basename "$tarball")" = "orvixlib-$version.tgz" ] || { echo "FAIL: npm pack gave $(basename "$tarball")"; exit 1; }
tar -tzf "$tarball" > "$work_dir/packed/contents.txt"
grep -qx "package/prebuilds/linux-x64/orvixlib.node" "$work_dir/packed/contents.txt" ||
    { echo "FAIL: the package holds no linux-x64 addon"; exit 1; }

# The README's lines: a program and a test, each the first block of its kind.
block() {
    awk -v fence="$1" -v nth="$2" '
        $0 == "```" fence { count++; if (count == nth) { inside = 1; next } }
        inside && $0 == "```" { exit }
        inside { print }
    ' "$here/README.md"
}
cd "$work_dir/consumer"
npm init -y > /dev/null
npm install --offline --no-audit --no-fund "$tarball" > install.log 2>&1 ||
    { cat install.log; echo "FAIL: npm install of the packed package, offline"; exit 1; }
block js 1 > program.js
block js 2 > account.test.js
[ -s program.js ] && [ -s account.test.js ] || { echo "FAIL: README.md lacks its program or its test"; exit 1; }
service=node_modules/orvixlib/prebuilds/linux-x64/orvix-service
[ -x "$service" ] || { echo "FAIL: the installed orvix-service is not executable"; exit 1; }
"$repo/tools/with-service.sh" "$service" -- node program.js "{port}" > program.log 2>&1 ||
    { cat program.log; echo "FAIL: the README's program"; exit 1; }
grep -q "reply: ping" program.log || { cat program.log; echo "FAIL: the README's program got no reply"; exit 1; }
node --test account.test.js > test.log 2>&1 || { cat test.log; echo "FAIL: the README's test"; exit 1; }
grep -E "^# pass" test.log

echo "== the typings, by tsc --strict"
cat > use.ts <<'TS'
import { initialize, request, requestSync, OrvixError, Result, Reply } from 'orvixlib';
import { FakeService, reply, ServiceScope } from 'orvixlib/testing';

async function main(): Promise<void> {
  const service: FakeService = await FakeService.shared();
  const scope: ServiceScope = service.scope();
  await scope.answer([{ match: { payload: 'ping' }, reply: reply('pong') }]);
  await initialize(scope.port, { clientId: scope.clientId });
  const got: Reply = await request(Buffer.from('ping'), { clientId: scope.clientId, capacity: 64 });
  const code: 0 | 1 | -1 = requestSync('x', { resolveOnFailure: true }).result;
  if (got.result !== Result.OK || code === Result.FAILED) throw new OrvixError(got.result, got.text);
  await scope.waitFor(1, { payload: 'ping' }, { withinMs: 1000 });
}
void main();
TS
"$npm_dir/node_modules/.bin/tsc" --strict --noEmit --module commonjs --target es2020 \
    --moduleResolution node --typeRoots "$npm_dir/node_modules/@types" --types node use.ts ||
    { echo "FAIL: the typings"; exit 1; }
echo "ok: orvixlib-$version.tgz installs offline, runs the README's program and test, and type-checks"
