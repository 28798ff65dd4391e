#!/usr/bin/env bash
# check-package.sh PACKAGE NPM_DIR WORK_DIR [all]
#
# The orvixlib npm package as a user gets it: PACKAGE (a staged package
# folder, packed here by npm pack, or an orvixlib-VERSION.tgz), installed
# offline into a new project (`npm install ./orvixlib-VERSION.tgz`), the
# README's program run against the orvix-service the package carries, the
# README's node:test test run, a Jest and a Mocha test of orvixlib/testing
# run (from npm, by test/frameworks/'s lock), and the typings of both APIs
# compiled by tsc --strict (TypeScript from NPM_DIR). With "all", the package must carry
# every platform's prebuild, each stripped.
set -euo pipefail
package=$(realpath "$1")
npm_dir=$(realpath "$2")
work_dir=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
unset ORVIX_LIBRARY ORVIX_SERVICE

rm -rf "$work_dir" && mkdir -p "$work_dir/packed" "$work_dir/consumer"
if [ -d "$package" ]; then
    (cd "$work_dir/packed" && npm pack --silent "$package" > /dev/null)
else
    cp "$package" "$work_dir/packed/"
fi
tarball=$(echo "$work_dir"/packed/orvixlib-*.tgz)
version=$(tar -xzOf "$tarball" package/package.json | node -e "process.stdin.on('data', (d) => console.log(JSON.parse(d).version))")
[ "$(basename "$tarball")" = "orvixlib-$version.tgz" ] || { echo "FAIL: npm pack gave $(basename "$tarball")"; exit 1; }
tar -tzf "$tarball" > "$work_dir/packed/contents.txt"
grep -qx "package/prebuilds/linux-x64/orvixlib.node" "$work_dir/packed/contents.txt" ||
    { echo "FAIL: the package holds no linux-x64 addon"; exit 1; }
if [ "${4:-}" = all ]; then
    mkdir -p "$work_dir/unpacked" && tar -C "$work_dir/unpacked" -xzf "$tarball"
    for platform in linux-x64:libOrvixLib.so.1:orvix-service linux-arm64:libOrvixLib.so.1:orvix-service \
                    win32-x64:OrvixLib.dll:orvix-service.exe win32-ia32:OrvixLib.dll:orvix-service.exe; do
        IFS=: read -r name library service <<<"$platform"
        for file in orvixlib.node "$library" "$service"; do
            path=$work_dir/unpacked/package/prebuilds/$name/$file
            [ -f "$path" ] || { echo "FAIL: the package has no prebuilds/$name/$file"; exit 1; }
            description=$(file -b "$path")
            case "$description" in
                ELF*", stripped"*|PE32*) ;;
                *) echo "FAIL: prebuilds/$name/$file is not stripped: $description"; exit 1 ;;
            esac
            if [ "${description#PE32}" != "$description" ] && objdump -h "$path" | grep -q "\.debug_"; then
                echo "FAIL: prebuilds/$name/$file carries debug sections"; exit 1
            fi
        done
    done
    echo "the package carries linux-x64, linux-arm64, win32-x64 and win32-ia32, stripped"
fi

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

echo "== orvixlib/testing from Jest and Mocha (theirs from npm, by the lock in test/frameworks/)"
mkdir -p "$work_dir/frameworks"
cp "$here/test/frameworks/package.json" "$here/test/frameworks/package-lock.json" "$work_dir/frameworks/"
(cd "$work_dir/frameworks" && npm ci --ignore-scripts --no-audit --no-fund > npm.log 2>&1) ||
    { cat "$work_dir/frameworks/npm.log"; echo "FAIL: npm ci of Jest and Mocha"; exit 1; }
cp "$here/test/frameworks/account.mocha.js" "$here/test/frameworks/account.jest.js" .
"$work_dir/frameworks/node_modules/.bin/mocha" account.mocha.js > mocha.log 2>&1 ||
    { cat mocha.log; echo "FAIL: the Mocha test"; exit 1; }
grep -E "passing" mocha.log
"$work_dir/frameworks/node_modules/.bin/jest" --rootDir "$work_dir/consumer" --testRegex 'account\.jest\.js$' \
    > jest.log 2>&1 || { cat jest.log; echo "FAIL: the Jest test"; exit 1; }
grep -E "^Tests:" jest.log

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
