#!/usr/bin/env bash
# veruzadu-unidade --window: a window that would never open (its end not after
# its start) or whose times are not "hh:nn" is refused before any database
# work; a good one gets past the check (and then fails only on the closed
# database port given here).
set -uo pipefail
tool=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

run() {  # window -> exit code, stderr in $err
  err=$("$tool" --unit 1 --address 127.0.0.1 --link-port 5000 --window "$1" \
    --server 127.0.0.1 --port 1 2>&1 >/dev/null)
}

for w in "22:00-02:00" "08:00-08:00" "12:30-12:29" "25:00-" "08:00-24:10" "8h-" "08:00" "-12:00"; do
  run "$w"; rc=$?
  [[ $rc -eq 2 ]] || fail "window '$w' gave $rc, not 2: $err"
  [[ $w == *-* ]] && { grep -q "janela" <<<"$err" || fail "window '$w' refused without a word: $err"; }
done
for w in "00:00-" "08:00-12:00" "23:58-23:59" "8:5-9:00"; do
  run "$w"; rc=$?
  [[ $rc -ne 2 ]] || fail "window '$w' refused: $err"
done
echo "ok"
