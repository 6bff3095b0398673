#!/usr/bin/env bash
# veruzadu-install --first-admin-password-file: the password is taken as the
# console's login compares it (the line end and the blanks at either end
# removed); one the console would refuse is refused before any work with a
# word on why (exit 2); a good one gets past the check (and then fails only
# on the closed database port given here).
set -uo pipefail
tool=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

run() {  # file contents (printf %b) -> exit code, stderr in $err
  printf '%b' "$1" >"$dir/senha"
  err=$(VERUZADU_FB_PASSWORD=x "$tool" --server 127.0.0.1 --port 1 --data "$dir/dados" \
    --aliases "$dir/aliases.conf" --first-admin-password-file "$dir/senha" 2>&1 >/dev/null)
}

for s in 'a\n' ' abc \r\n' '\r\n' '\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c12\n' \
  'abcdefghijklmnopqrstuv\n'; do
  run "$s"; rc=$?
  [[ $rc -eq 2 ]] || fail "password '$s' gave $rc, not 2: $err"
  grep -q "senha do administrador ADMIN recusada" <<<"$err" || fail "'$s' refused without a word: $err"
  [[ -e $dir/aliases.conf ]] && fail "'$s': the installation went on"
done
for s in 'Segredo1\n' 'Segredo1\r\n' ' Segredo1 \n' 'Segredo1' 'abcdefghijklmnopqrstu\n' 'S\xc3\xa7o-\xc3\xb1\n'; do
  run "$s"; rc=$?
  [[ $rc -ne 2 ]] || fail "password '$s' refused: $err"
  grep -q "recusada" <<<"$err" && fail "password '$s' refused: $err"
done
echo "ok"
