#!/usr/bin/env python3
"""Makes or takes scripts/run's data folder for the Firebird server.

    data-folder.py DIR ACCOUNT

Run as root. DIR is walked from / one folder at a time, each opened through the
descriptor of the one above it without following a link: every folder on the
way (DIR included) must be a real folder of root or of ACCOUNT, the server's
account; a missing one is made by root (DIR itself for ACCOUNT). ACCOUNT writes
its own folders, and any other user his, so a link or a folder put there by
one of them would hand them whatever root then writes. The mark
INSTALADO-POR-SCRIPTS-RUN is made in the folder that was checked, through its
descriptor, only where nothing stands under that name. Exits 1 with a line
saying why when DIR is refused.
"""
import os
import pwd
import stat
import sys

MARCA = "INSTALADO-POR-SCRIPTS-RUN"


def recusa(texto):
    print(f"firebird: {texto}", file=sys.stderr)
    sys.exit(1)


def tipo(st):
    if stat.S_ISLNK(st.st_mode):
        return "symbolic link"
    if stat.S_ISDIR(st.st_mode):
        return "directory"
    if stat.S_ISREG(st.st_mode):
        return "regular file"
    return "special file"


def dono(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def main():
    if len(sys.argv) != 3:
        recusa("usage: data-folder.py DIR ACCOUNT")
    pasta, conta = sys.argv[1], pwd.getpwnam(sys.argv[2])
    partes = [p for p in pasta.split("/") if p]
    if not pasta.startswith("/") or not partes or any(p in (".", "..") for p in partes):
        recusa(f"{pasta}: the data folder must be an absolute path without . or ..")
    donos = {0, conta.pw_uid}
    fd = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
    caminho = ""
    for i, nome in enumerate(partes):
        caminho += "/" + nome
        try:
            os.mkdir(nome, 0o777 if i == len(partes) - 1 else 0o755, dir_fd=fd)
        except FileExistsError:
            pass
        try:
            proximo = os.open(nome, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
        except OSError:
            try:
                st = os.stat(nome, dir_fd=fd, follow_symlinks=False)
                achado = f"{tipo(st)} of {dono(st.st_uid)}"
            except OSError as e:
                achado = e.strerror
            recusa(f"{caminho} is not a folder of root or {conta.pw_name} ({achado}): "
                   "not used; remove it and start again")
        os.close(fd)
        fd = proximo
        st = os.fstat(fd)
        if st.st_uid not in donos:
            recusa(f"{caminho} is not a folder of root or {conta.pw_name} "
                   f"(directory of {dono(st.st_uid)}): not used; remove it and start again")
    os.fchown(fd, conta.pw_uid, conta.pw_gid)
    try:
        os.close(os.open(MARCA, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644,
                         dir_fd=fd))
    except FileExistsError:
        if not stat.S_ISREG(os.stat(MARCA, dir_fd=fd, follow_symlinks=False).st_mode):
            recusa(f"{pasta}/{MARCA} is not a plain file: not used; remove it and start again")


if __name__ == "__main__":
    main()
