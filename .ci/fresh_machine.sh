#!/usr/bin/env bash
# The README's two commands, read from it, run as a new user runs them: as
# root in a fresh machine of the project's kind (../shared/fresh-machine/run:
# exactly the packages of that machine's image, and a clone of what is
# committed), the first with standard input from /dev/null, then the second.
# The first must build voldex and voldex-find without a configure warning
# and show voldex's first screen (voldex then ends, its input being empty);
# the second must pass with no test skipped.
#
#   .ci/fresh_machine.sh             from the project's root, as root
#   .ci/fresh_machine.sh --inside    the part that runs in the fresh machine
#
# Ends with status 0, or 1 after one line that says what failed: the README,
# root, the fresh machine's script, the network to the Debian archive, or
# the command that did not do its part.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

fail() {
  echo "fresh machine: $*" >&2
  exit 1
}

# The two commands: the README's lines that start with the set-up step, in
# a code block (indented by four blanks or fenced).
readme_commands() {
  mapfile -t commands < <(sed -n 's/^\(    \)\{0,1\}\(\.\/setup\.sh .*\)$/\2/p' README.md)
  [ ${#commands[@]} = 2 ] ||
    fail "README.md has ${#commands[@]} commands that start with ./setup.sh, not the two expected"
}

# In the fresh machine: each command as printed, its output shown and kept.
inside() {
  readme_commands
  local first=${commands[0]} second=${commands[1]} log=/tmp/readme-command.log
  echo "== the README's first command: $first"
  bash -c "$first" </dev/null 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  grep -q '^setup.sh: .*install these Debian packages by hand' "$log" &&
    fail "the set-up step of the README's first command could not install its packages (status $status)"
  grep -q 'CMake Warning' "$log" && fail "configuring in the README's first command gave a warning"
  grep -q 'Please enter the letter of the drive to log:' "$log" ||
    fail "the README's first command did not show voldex's first screen (status $status)"
  build/voldex-find --version >/dev/null 2>&1 || fail "the README's first command did not build voldex-find"

  echo "== the README's second command: $second"
  bash -c "$second" </dev/null 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  grep -q '^setup.sh: .*install these Debian packages by hand' "$log" &&
    fail "the set-up step of the README's second command could not install its packages (status $status)"
  [ "$status" = 0 ] || fail "the README's second command failed (status $status)"
  if grep -q '^The following tests did not run:' "$log"; then
    grep -h '^SKIPPED: ' build/Testing/Temporary/LastTest.log >&2 || true
    fail "the README's second command skipped tests: $(sed -n '/^The following tests did not run:/,$p' "$log" |
      tail -n +2 | sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' | paste -sd' ')"
  fi
  echo "== the README's two commands passed on a fresh machine"
}

if [ "${1:-}" = --inside ]; then
  inside
  exit 0
fi

readme_commands
[ "$(id -u)" = 0 ] || fail "making a fresh machine needs root"
fresh=../shared/fresh-machine/run
[ -f "$fresh" ] || fail "no $fresh beside the project: no fresh machine can be made"

# The fresh machine's first line shows that it was made; without it the
# machine itself failed.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
FRESH_PASS="CTEST_PARALLEL_LEVEL CMAKE_BUILD_PARALLEL_LEVEL" \
  bash "$fresh" 'echo "== a fresh machine"; bash .ci/fresh_machine.sh --inside' 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" = 0 ] && exit 0

# Whether this machine reaches the Debian archive: apt-get update only warns
# when it cannot, so its messages tell.
archive_reached() {
  local said
  said=$(apt-get -q update 2>&1) && ! grep -qE '^(Err:|W: Failed to fetch|E: )' <<<"$said"
}
if ! grep -q '^== a fresh machine$' "$log"; then
  archive_reached || fail "no network to the Debian archive: the fresh machine could not be made"
  fail "the fresh machine could not be made (status $status; see above)"
fi
if grep -q '^fresh machine: the set-up step' "$log" && ! archive_reached; then
  fail "no network to the Debian archive: the set-up step could not install its packages"
fi
# The inner run said what failed; the line is repeated last.
said=$(grep '^fresh machine: ' "$log" | tail -n 1)
[ -n "$said" ] || said="fresh machine: the README's commands failed (status $status; see above)"
echo "$said" >&2
exit 1
