#!/usr/bin/env bash
# scripts/run as the README uses it, against a data folder and alias of this
# test (VERUZADU_RUN_DATA, VERUZADU_RUN_ALIAS) and a program folder of its own:
# recordings filed from the simulator; a second run refused while the first
# goes on, with the first run's simulator and unit untouched; Ctrl-C (SIGINT)
# leaves nothing running; a unit registered by hand survives further runs;
# --remove takes away the installation and nothing else. Runs under
# scripts/test, which starts the server.
#
#   run-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
top=$1
build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

if [[ -z ${VERUZADU_FB_PASSWORD:-} ]]; then
  [[ -n ${VERUZADU_EXIGE_SERVIDOR:-} ]] && fail "no test server"
  echo "no test server (run through scripts/test)"; exit 77
fi
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo -n"
t=$(mktemp -d)
export BUILD_DIR=$build VERUZADU_HOME=$t/home
export VERUZADU_RUN_DATA=$VERUZADU_FB_DATA/run-$$ VERUZADU_RUN_ALIAS=VZRUN_$$
first=""
site_data=$VERUZADU_FB_DATA/run-site-$$ site_alias=VZRUNS_$$ site_user=VZRUNSITE$$
sysdba_sql() {  # database: runs the SQL of stdin as the server's administrator
  ISC_USER=SYSDBA ISC_PASSWORD=$VERUZADU_FB_PASSWORD isql-fb -q "localhost:$1"
}
# The site's user lives in the server's users, shared by every test: dropped
# (through a database of the test's own) before its databases go.
drop_site_user() {
  [[ -n ${site_user:-} ]] || return 0
  echo "DROP USER $site_user;" | sysdba_sql "$site_data/QUVVERUZADU.FDB" >/dev/null 2>&1 || true
  site_user=""
}
cleanup() {
  [[ -n $first ]] && kill -KILL -- -"$first" 2>/dev/null || true
  for d in "$t"/home/sim/PABX* "$t"/site/sim/PABX*; do [[ -d $d ]] && bash "$top/scripts/pabx-sim" stop "$d" >/dev/null 2>&1 || true; done
  drop_site_user
  $sudo "$build/tools/db/veruzadu-install" --remove-alias "$VERUZADU_RUN_ALIAS" >/dev/null 2>&1 || true
  $sudo "$build/tools/db/veruzadu-install" --remove-alias "$site_alias" >/dev/null 2>&1 || true
  $sudo rm -rf "$VERUZADU_RUN_DATA" "$site_data"
  rm -rf "$t"
}
trap cleanup EXIT
cd "$top"
# shellcheck source=readme.sh
source "$top/tests/scripts/readme.sh"
# A README block with the machine's places replaced by this test's.
bloco() {
  readme_block "$1" | sed -e "s|/var/lib/firebird/3.0/data/veruzadu|$VERUZADU_RUN_DATA|g" \
    -e "s|run/|$VERUZADU_HOME/|g" \
    -e "s|build/tools/db/veruzadu-unidade|$build/tools/db/veruzadu-unidade --alias $VERUZADU_RUN_ALIAS|g"
}
unidades() { "$build/tools/db/veruzadu-unidade" --alias "$VERUZADU_RUN_ALIAS" --list; }
wait_for() {  # file text seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# 0. Refusals that come before anything is installed. A VERUZADU.INI holding
# the password is kept from other users even by a run that stops at once (a
# wrong option, no desktop for the console).
mkdir -p "$t/early"
for cmd in "scripts/run --units x" "scripts/run console"; do
  printf '[BD]\nSenhaBD=segredo\n' > "$t/early/VERUZADU.INI"
  chmod 644 "$t/early/VERUZADU.INI"
  if VERUZADU_HOME=$t/early DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= bash $cmd >"$t/early.log" 2>&1; then
    fail "$cmd did not stop"
  fi
  [[ $(stat -c %a "$t/early/VERUZADU.INI") == 640 ]] ||
    fail "$cmd left the file with the password $(stat -c %a "$t/early/VERUZADU.INI")"
done
# A VERUZADU.INI that is a link: the file it names is narrowed when it is the
# user's (the link stays a link); one of another user that others may read
# is refused with a line, and left as it is.
printf '[BD]\nSenhaBD=segredo\n' > "$t/early/compartilhado.ini"
rm -f "$t/early/VERUZADU.INI"
ln -s "$t/early/compartilhado.ini" "$t/early/VERUZADU.INI"
for cmd in "scripts/run --units x" "scripts/run console"; do
  chmod 644 "$t/early/compartilhado.ini"
  VERUZADU_HOME=$t/early DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= bash $cmd >"$t/early.log" 2>&1 || true
  [[ -L $t/early/VERUZADU.INI && $(stat -c %a "$t/early/compartilhado.ini") == 640 ]] ||
    fail "$cmd left the linked file with the password $(stat -c %a "$t/early/compartilhado.ini")"
done
$sudo chown nobody "$t/early/compartilhado.ini"
$sudo chmod 644 "$t/early/compartilhado.ini"
for cmd in "scripts/run --no-sim" "scripts/run console"; do
  if VERUZADU_HOME=$t/early QT_QPA_PLATFORM=offscreen bash $cmd >"$t/early.log" 2>&1; then
    fail "$cmd went on with another user's file open to others"
  fi
  grep -q "VERUZADU.INI is a link to $t/early/compartilhado.ini, of nobody, which holds the database password and other users may read: not used" "$t/early.log" ||
    { cat "$t/early.log"; fail "$cmd did not say why"; }
  [[ $(stat -c %a "$t/early/compartilhado.ini") == 644 ]] || fail "$cmd changed another user's file"
done
$sudo rm -f "$t/early/compartilhado.ini" "$t/early/VERUZADU.INI"
# A link the server's account put at the data folder's place is refused by
# the service's and the console's set-up; what it points to keeps its owner.
link_data=$VERUZADU_FB_DATA/run-link-$$
mkdir -m 0755 "$t/alvo"
sudo -n -u firebird ln -s "$t/alvo" "$link_data" 2>/dev/null || ln -s "$t/alvo" "$link_data"
for cmd in "scripts/run --no-sim" "scripts/run console"; do
  if VERUZADU_HOME=$t/link VERUZADU_RUN_DATA=$link_data QT_QPA_PLATFORM=offscreen \
    bash $cmd >"$t/link.log" 2>&1; then
    fail "$cmd took a link as its data folder"
  fi
  grep -q "is not a folder of root or firebird" "$t/link.log" || { cat "$t/link.log"; fail "$cmd did not say why"; }
  [[ $(stat -c '%U %G' "$t/alvo") == "$(id -un) $(id -gn)" && -z $(ls -A "$t/alvo") ]] ||
    fail "$cmd changed the link's target: $(stat -c '%U %G' "$t/alvo") $(ls -A "$t/alvo")"
done
$sudo rm -f "$link_data"

# 1. The first run (the README's command) files the simulator's recordings,
# which the README's query counts; the password file it names is there.
[[ $(readme_block inicio | sed 's/ *#.*//') == "scripts/run" ]] || fail "the README's first command changed"
# A job started in the background of a script ignores Ctrl-C from birth, and
# a shell cannot trap what it was born ignoring: the runs start as from a
# terminal, with SIGINT at its default.
setsid env --default-signal=INT bash -c "$(bloco inicio)" >"$t/run1.log" 2>&1 &
first=$!
wait_for "$t/run1.log" "Registrou arquivo" 300 || { cat "$t/run1.log"; fail "no recording filed"; }
grep -q "run: console login ADMIN, password in $t/home/ADMIN.senha" "$t/run1.log" ||
  { cat "$t/run1.log"; fail "the first administrator's password was not shown"; }
[[ $(unidades) == $'1\tSimulada 1\t127.0.0.1' ]] || fail "unit 1 is not the simulator's: $(unidades)"
n=$(bloco gravacoes | bash | awk 'NF {v = $NF} END {print v}')
[[ $n =~ ^[0-9]+$ && $n -ge 1 ]] || fail "the README's query counted no recording: $n"
[[ $(bloco senha | bash) =~ ^[A-Za-z0-9]{12}$ ]] || fail "the README's password command shows no password"
sim_pid=$(cat "$t/home/sim/PABX001/pabx-sim.pid")
units_before=$(unidades)

# 2. A second run refuses before touching anything.
if bash scripts/run --count 5 >"$t/run2.log" 2>&1; then fail "a second run started"; fi
grep -q "already runs" "$t/run2.log" || { cat "$t/run2.log"; fail "the second run did not say why"; }
kill -0 "$sim_pid" 2>/dev/null || fail "the second run stopped the first run's simulator"
[[ $(cat "$t/home/sim/PABX001/pabx-sim.pid") == "$sim_pid" ]] || fail "the simulator was replaced"
[[ -n $(ls -A "$t/home/sim/PABX001/store") || $(grep -c "Registrou arquivo" "$t/run1.log") -ge 1 ]] ||
  fail "the first run's store was wiped"
[[ $(unidades) == "$units_before" ]] || fail "the second run changed the units"
# Also from another program folder (another checkout) on the same installation.
if VERUZADU_HOME=$t/other bash scripts/run --count 5 >"$t/run2b.log" 2>&1; then fail "a run from another folder started"; fi
grep -q "already runs on the installation" "$t/run2b.log" || { cat "$t/run2b.log"; fail "the other folder's run did not say why"; }
kill -0 "$sim_pid" 2>/dev/null || fail "the other folder's run stopped the first run's simulator"
[[ $(unidades) == "$units_before" ]] || fail "the other folder's run changed the units"

# 3. Ctrl-C: the run ends and leaves nothing running.
kill -INT -- -"$first"
for ((i = 0; i < 600; i++)); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "the run did not end on Ctrl-C"
first=""
! kill -0 "$sim_pid" 2>/dev/null || fail "the simulator still runs"
[[ ! -e $t/home/run.pid ]] || fail "run.pid left behind"

# 4. A unit registered by hand (the README's commands: the registration, then
# the service without simulators) is never changed by a later run.
setsid env --default-signal=INT bash -c "$(bloco pabx-real)" >"$t/real.log" 2>&1 &
first=$!
wait_for "$t/real.log" "run: program folder" 300 || { cat "$t/real.log"; fail "the run without simulators did not start"; }
kill -INT -- -"$first"
for ((i = 0; i < 600; i++)); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && { cat "$t/real.log"; fail "the run without simulators did not end on Ctrl-C"; }
first=""
grep -q "unidade 1 registrada: 192.0.2.10:5000" "$t/real.log" || { cat "$t/real.log"; fail "the README's registration failed"; }
hand=$(unidades)
[[ $hand == $'1\tPABX 1\t192.0.2.10' ]] || fail "the hand-registered unit is not there: $hand"
for n in 1 2; do
  if bash scripts/run --count 1 >"$t/run3.log" 2>&1; then fail "a run took the hand-registered unit"; fi
  grep -q "unit 1 is registered for something else" "$t/run3.log" || { cat "$t/run3.log"; fail "no reason given"; }
  [[ $(unidades) == "$hand" ]] || fail "run $n changed the hand-registered unit: $(unidades)"
done
grep -q "console login ADMIN, password in .* as first set" "$t/run3.log" || { cat "$t/run3.log"; fail "the password in force was not shown"; }

# 5. --remove: the databases, the alias and the data folder go.
bash -c "$(bloco remover)" >"$t/remove.log" 2>&1 || { cat "$t/remove.log"; fail "--remove failed"; }
! grep -q "^$VERUZADU_RUN_ALIAS " /etc/firebird/3.0/databases.conf || fail "alias left behind"
! $sudo test -e "$VERUZADU_RUN_DATA" || fail "data folder left behind"
[[ -d $t/home ]] || fail "--remove took a program folder given in VERUZADU_HOME"
# 6. A site's own database account (the README's commands, in a program
# folder and an installation of their own): the installation creates that
# user, the service files recordings as it, and the password stays in a file
# other users cannot read and out of the logs.
export VERUZADU_HOME=$t/site VERUZADU_RUN_DATA=$site_data VERUZADU_RUN_ALIAS=$site_alias
# The block's first line alone, under the umask of a new user's shell, keeps
# the password from other users from its first byte on.
(umask 022 && cd "$t" && bash -c "$(bloco conta | head -n 1 | sed "s|$VERUZADU_HOME/|$t/conta/|g")")
[[ $(( 8#$(stat -c %a "$t/conta/VERUZADU.INI") & 8#007 )) -eq 0 ]] ||
  fail "the README's block left the password readable by others: $(stat -c %a "$t/conta/VERUZADU.INI")"
setsid env --default-signal=INT bash -c "$(bloco conta | sed "s/QUVSITIO/$site_user/g")" >"$t/site.log" 2>&1 &
first=$!
wait_for "$t/site.log" "Registrou arquivo" 300 || { cat "$t/site.log"; fail "no recording filed with the site's account"; }
n=$(bloco gravacoes | bash | awk 'NF {v = $NF} END {print v}')
[[ $n =~ ^[0-9]+$ && $n -ge 1 ]] || fail "the README's query counted no recording with the site's account: $n"
for f in QUVVERUZADU.FDB GRVPAB001.FDB; do
  dono=$(echo 'SELECT TRIM(MON$OWNER) FROM MON$DATABASE;' | sysdba_sql "$site_data/$f" | awk 'NF {v = $NF} END {print v}')
  [[ $dono == "$site_user" ]] || fail "$f belongs to $dono, not to the site's user $site_user"
done
senha=$(sed -n 's/^SenhaBD=//p' "$t/site/VERUZADU.INI")
[[ -n $senha ]] || fail "the README's command wrote no password"
[[ $(( 8#$(stat -c %a "$t/site/VERUZADU.INI") & 8#007 )) -eq 0 ]] || fail "VERUZADU.INI with the password is readable by others"
! grep -rqF -- "$senha" "$t/site.log" "$t"/site/*.LOG "$t"/site/PABX*/*.LOG || fail "the password reached a log"
kill -INT -- -"$first"
for ((i = 0; i < 600; i++)); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && { cat "$t/site.log"; fail "the site's run did not end on Ctrl-C"; }
first=""
# The console's set-up takes the same account from the same file.
setsid env QT_QPA_PLATFORM=offscreen bash scripts/run console >"$t/site-console.log" 2>&1 &
first=$!
wait_for "$t/site-console.log" "run console: program folder" 300 ||
  { cat "$t/site-console.log"; fail "scripts/run console did not set up with the site's account"; }
kill -TERM "$first"
for ((i = 0; i < 300; i++)); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && { kill -KILL -- -"$first"; fail "scripts/run console did not end on SIGTERM"; }
first=""
drop_site_user
bash scripts/run --remove >"$t/site-remove.log" 2>&1 || { cat "$t/site-remove.log"; fail "--remove of the site's installation failed"; }
echo "scripts/run: filed, refused twice without damage, stopped cleanly, removed; a site's account installed and used"
