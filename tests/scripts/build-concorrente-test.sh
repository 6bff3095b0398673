#!/usr/bin/env bash
# scripts/build run twice at once on one build folder (scripts/run and
# scripts/screenshots under one ctest, or a user's build beside the tests')
# takes its turn: CMake may neither configure nor build one folder from two
# processes at a time. A stand-in cmake fails when it finds another at work.
#
#   build-concorrente-test.sh SOURCE_DIR
set -euo pipefail
top=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/bin"
cat >"$t/bin/cmake" <<'FIM'
#!/usr/bin/env bash
mkdir "$EM_USO" 2>/dev/null || { echo "cmake: another cmake is at work on this folder" >&2; exit 1; }
sleep 0.4
rmdir "$EM_USO"
FIM
chmod +x "$t/bin/cmake"
export PATH="$t/bin:$PATH" BUILD_DIR=$t/build EM_USO=$t/em-uso
pids=()
for i in 1 2 3; do
  bash "$top/scripts/build" >"$t/$i.log" 2>&1 &
  pids+=($!)
done
for i in 1 2 3; do
  wait "${pids[$((i - 1))]}" || { cat "$t/$i.log"; fail "build $i ran beside another"; }
done
echo "ok: three builds of one folder took their turns"
