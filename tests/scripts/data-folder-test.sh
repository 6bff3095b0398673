#!/usr/bin/env bash
# scripts/firebird data-folder, which scripts/run and scripts/run console use
# for their installation's data folder: a plain path is made the server's with
# its mark; a link anywhere on the path, or a folder of another user above it,
# is refused with a line and nothing is made through it, also while the
# server's account swaps a folder of its own for a link and back the whole
# time.
#
#   data-folder-test.sh SOURCE_DIR
set -euo pipefail
top=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo -n"
$sudo true 2>/dev/null || { echo "needs root or sudo without a password"; exit 77; }
id firebird >/dev/null 2>&1 || { echo "no firebird account (run through scripts/test)"; exit 77; }
as_firebird() { $sudo setpriv --reuid=firebird --regid=firebird --init-groups "$@"; }
t=$(mktemp -d)
swapper=""
cleanup() {
  [[ -n $swapper ]] && $sudo kill "$swapper" 2>/dev/null || true
  $sudo rm -rf "$t"
}
trap cleanup EXIT
chmod 755 "$t"
# root's folder that the server's account must never be handed, its own
# folder (as the server's data folder is), another user's folder.
$sudo mkdir -m 755 "$t/raiz" "$t/fb" "$t/alheia"
$sudo chown firebird "$t/fb"
$sudo chown nobody "$t/alheia"
data_folder() { bash "$top/scripts/firebird" data-folder "$1"; }
untouched() { [[ -z $($sudo ls -A "$t/raiz") ]] || fail "$1: root's folder got $($sudo ls -A "$t/raiz")"; }

# A plain path below the server's own folder, twice: made the server's, with
# the mark, and taken again as it is.
for n in 1 2; do
  data_folder "$t/fb/dados/veruzadu" || fail "plain path refused (run $n)"
done
[[ $($sudo stat -c %U "$t/fb/dados/veruzadu") == firebird ]] || fail "plain path not the server's"
$sudo test -f "$t/fb/dados/veruzadu/INSTALADO-POR-SCRIPTS-RUN" || fail "no mark in the plain path"

# A link the server's account put above the data folder, and a folder of
# another user above it: refused, with the place named.
as_firebird ln -s "$t/raiz" "$t/fb/data"
if data_folder "$t/fb/data/veruzadu" 2>"$t/err"; then fail "a link above the data folder was taken"; fi
grep -q "$t/fb/data is not a folder of root or firebird (symbolic link of firebird)" "$t/err" ||
  fail "the link was not named: $(cat "$t/err")"
untouched "link above"
if data_folder "$t/alheia/veruzadu" 2>"$t/err"; then fail "another user's folder was taken"; fi
grep -q "$t/alheia is not a folder of root or firebird (directory of nobody)" "$t/err" ||
  fail "the other user's folder was not named: $(cat "$t/err")"
[[ -z $($sudo ls -A "$t/alheia") ]] || fail "something was made in another user's folder"
as_firebird rm "$t/fb/data"

# The server's account swaps the data folder for a link to root's folder and
# back while the data folder is taken again and again: whatever each run
# finds, nothing of root's lands in root's folder.
as_firebird mkdir "$t/fb/trocada"
# (setpriv itself in the background, so that its pid is the loop's.)
$sudo setpriv --reuid=firebird --regid=firebird --init-groups bash -c 'exec 2>/dev/null; cd "$1" || exit 1; for ((i = 0; i < 200000; i++)); do
  mv -T trocada real; ln -s "$2" trocada; rm trocada; mv -T real trocada
done' swap "$t/fb" "$t/raiz" &
swapper=$!
for ((n = 0; n < 25; n++)); do
  data_folder "$t/fb/trocada" 2>/dev/null || true
done
$sudo kill "$swapper" 2>/dev/null || true
wait "$swapper" 2>/dev/null || true
swapper=""
untouched "swapped link"
echo "data folder checks passed"
