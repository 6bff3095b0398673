# shellcheck shell=bash
# Sourced by scripts/run and scripts/run-console: the program folder's
# VERUZADU.INI ($ini) as the programs read it, and the site's own database
# account it names ([BD] UsuarioBD and SenhaBD; empty or absent: the built-in
# one), which the installation creates and the programs use. $me names the
# command in its messages.

# A key as the programs read it: section and key names without regard to
# case, the first one found (a section may come more than once), blanks
# trimmed and one pair of matching quotes removed. Fails when it is absent.
ini_get() {  # section key
  [[ -f $ini ]] || return 1
  awk -v s="$1" -v k="$2" -v bom=$'\xef\xbb\xbf' '
    function apara(t) { gsub(/^[ \t]+|[ \t]+$/, "", t); return t }
    { sub(/\r$/, "") }
    NR == 1 && index($0, bom) == 1 { $0 = substr($0, length(bom) + 1) }
    { l = apara($0) }
    substr(l, 1, 1) == "[" {
      if (index(l, "]") > 0) dentro = tolower(apara(substr(l, 2, index(l, "]") - 2))) == tolower(s)
      next
    }
    dentro && l !~ /^[;#]/ && index(l, "=") > 1 {
      if (tolower(apara(substr(l, 1, index(l, "=") - 1))) != tolower(k)) next
      v = apara(substr(l, index(l, "=") + 1))
      q = substr(v, 1, 1)
      if (length(v) >= 2 && (q == "\"" || q == "\047") && substr(v, length(v)) == q)
        v = substr(v, 2, length(v) - 2)
      print v; achou = 1; exit
    }
    END { exit !achou }' "$ini"
}

# A file holding the password is kept from other users before anything else
# is done, whatever stops the command later. A link is followed: the file it
# names is narrowed when it is this user's; one of another user that others
# may read is refused, since its password would stay open to them.
protect_ini() {
  [[ -f $ini ]] || return 0
  [[ -n $(ini_get BD SenhaBD || true) ]] || return 0
  local file=$ini owner
  if [[ -L $ini ]]; then
    file=$(readlink -f -- "$ini")
    owner=$(stat -L -c %U -- "$ini")
    if (( 8#$(stat -L -c %a -- "$ini") & 8#007 )) && [[ $(stat -L -c %u -- "$ini") != "$(id -u)" ]]; then
      echo "$me: $ini is a link to $file, of $owner, which holds the database password and other users may read: not used; have it made readable by its owner and group only (chmod 640), or put a file of your own in its place" >&2
      return 1
    fi
  fi
  if (( 8#$(stat -L -c %a -- "$file") & 8#007 )); then
    chmod o-rwx -- "$file"
    echo "$me: $file holds the database password: made unreadable to other users"
  fi
}

# Sets `account` (the installer's options) and `db_password`, and lets the
# password through sudo ($sudo_pw); the programs take at most 30 characters
# of each: a longer one is refused rather than installed as the programs
# would never use it.
site_chars() { local LC_ALL=C.UTF-8; echo "${#1}"; }
site_account() {
  local db_user v
  db_user=$(ini_get BD UsuarioBD || true)
  db_password=$(ini_get BD SenhaBD || true)
  for v in db_user db_password; do
    if (( $(site_chars "${!v}") > 30 )); then
      echo "$me: [BD] $([[ $v == db_user ]] && echo UsuarioBD || echo SenhaBD) in $ini is longer than 30 characters: nothing was installed" >&2
      return 1
    fi
  done
  account=()
  [[ -n $db_user ]] && account+=(--program-user "$db_user")
  # The password reaches the installer through its environment only.
  if [[ -n $db_password ]]; then
    account+=(--program-password-env VERUZADU_DB_PASSWORD)
    sudo_pw="$sudo_pw${sudo:+,VERUZADU_DB_PASSWORD}"
  fi
  return 0
}
