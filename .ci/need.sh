# Sourced by the CI scripts: need COMMAND PACKAGE installs the Debian package
# when the command is missing; need_packages PACKAGE... installs those of
# the packages that are not installed yet.
need() {
  command -v "$1" >/dev/null 2>&1 && return
  echo "installing $2 for $1" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
}

need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}
