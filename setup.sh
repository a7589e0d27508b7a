#!/usr/bin/env bash
# Installs the Debian packages that a part of the work needs and that this
# machine lacks, as packages.txt beside this script lists them:
#
#   ./setup.sh PART...          install what the parts need (build, test, ...)
#   ./setup.sh --list PART...   print the parts' packages, one a line
#
# A package counts as there when dpkg has it installed (one removed with its
# configuration files kept does not). When none is missing nothing else is
# done: apt is not called at all. Otherwise the missing ones are named and
# installed with apt-get, as root itself, as another user through
# `sudo -n apt-get` where sudo lets that user run it without a password.
# Where they cannot be installed (no root and no such sudo, no network to
# the archive, no dpkg), the packages to install by hand are named.
#
# Exit status: 0 when every package is installed, 1 when some could not be,
# 2 for a wrong command line or a list that cannot be read.
set -uo pipefail

me=setup.sh
list=$(dirname "$0")/packages.txt

usage() {
  echo "usage: $0 [--list] PART..." >&2
  [ -n "${parts_known:-}" ] && echo "parts: $parts_known" >&2
  exit 2
}

# The list as "PART PACKAGE" lines, in its order; its errors say where.
read_list() {
  [ -r "$list" ] || { echo "$me: cannot read the package list $list" >&2; exit 2; }
  awk -v list="$list" '
    { sub(/#.*/, ""); gsub(/^[ \t]+|[ \t\r]+$/, "") }
    $0 == "" { next }
    /^\[[a-z][a-z0-9-]*\]$/ { part = substr($0, 2, length($0) - 2); next }
    part == "" { printf "%s:%d: a package before the first [part]\n", list, NR > "/dev/stderr"; bad = 1; next }
    !/^[a-z0-9][a-z0-9+.-]+$/ { printf "%s:%d: not a package name: %s\n", list, NR, $0 > "/dev/stderr"; bad = 1; next }
    $0 in seen { printf "%s:%d: %s is in [%s] already\n", list, NR, $0, seen[$0] > "/dev/stderr"; bad = 1; next }
    { seen[$0] = part; print part, $0 }
    END { exit bad }' "$list" || exit 2
}

listing=$(read_list) || exit 2
parts_known=$(awk '!seen[$1]++ { printf "%s%s", sep, $1; sep = " " }' <<<"$listing")

only_list=0
if [ "${1:-}" = --list ]; then
  only_list=1
  shift
fi
[ $# -gt 0 ] || usage
wanted=()
named=" "
for part in "$@"; do
  case " $parts_known " in
    *" $part "*) ;;
    *) echo "$me: no part '$part' in $list" >&2; usage ;;
  esac
  case $named in *" $part "*) continue ;; esac
  named+="$part "
  mapfile -t -O ${#wanted[@]} wanted < <(awk -v part="$part" '$1 == part { print $2 }' <<<"$listing")
done

if [ $only_list = 1 ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

installed() {
  dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed
}

by_hand() {   # by_hand WHY PACKAGE...
  local why=$1
  shift
  echo "$me: $why; install these Debian packages by hand: $*" >&2
  echo "$me:   apt-get install $*" >&2
  exit 1
}

if ! command -v dpkg-query >/dev/null 2>&1; then
  by_hand "no dpkg-query here (this script is for Debian 12)" "${wanted[@]}"
fi
missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

if [ "$(id -u)" = 0 ]; then
  apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
elif command -v sudo >/dev/null 2>&1 && sudo -n apt-get --version >/dev/null 2>&1; then
  apt=(sudo -n apt-get)
else
  by_hand "not root, and sudo does not let this user run apt-get without a password" "${missing[@]}"
fi

echo "$me: installing for $*: ${missing[*]}" >&2
# An update that cannot reach the archive only warns; the install then fails.
"${apt[@]}" -q update </dev/null || true
if ! "${apt[@]}" -q -y -o DPkg::Lock::Timeout=300 install "${missing[@]}" </dev/null; then
  by_hand "apt-get could not install them (no network to the archive? see above)" "${missing[@]}"
fi
# A name that apt took for another package (a virtual one) would be missing
# again at every run: it must be named as dpkg names the package.
still=()
for package in "${missing[@]}"; do
  installed "$package" || still+=("$package")
done
if [ ${#still[@]} -gt 0 ]; then
  by_hand "apt-get ended well, yet dpkg does not have these installed" "${still[@]}"
fi
