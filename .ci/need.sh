# Sourced by the CI scripts that can run alone: need COMMAND PACKAGE
# installs the Debian package when the command is missing. (Packages by
# name come from the package list, through setup.sh.)
need() {
  command -v "$1" >/dev/null 2>&1 && return
  echo "installing $2 for $1" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
}

