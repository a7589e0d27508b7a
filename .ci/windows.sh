#!/usr/bin/env bash
# The Windows build: voldex.exe cross-built with mingw-w64, its unit and
# end-to-end tests run under wine, and its zip made and checked.
#
#   .ci/windows.sh [build-dir]      (default: build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

packages=(cmake make python3 tmux googletest groff-base g++-mingw-w64-x86-64-posix wine wine64)
source .ci/need.sh
need_packages "${packages[@]}"

build=${1:-build-windows}
cmake -S . -B "$build" --toolchain cmake/mingw-w64-x86_64.cmake -DVOLDEX_WERROR=ON
build=$(cd "$build" && pwd)
# The unit tests run in the build's own wine prefix; a new prefix takes a
# while to make, longer than a test's discovery may wait, so it is made here.
WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i
cmake --build "$build" -j
log="$build/ctest.log"
# wine itself is not always steady under a full parallel load (a run has
# now and then been seen to lose the rest of a piped input, which no run on
# its own repeats): a failed test runs once more, and only a test that fails
# twice fails CI. Its first failure stays in the log above for inspection.
ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 | tee "$log"
# Everything the Windows tests need is installed above: every test must run.
if grep -q '^The following tests did not run:' "$log"; then
  echo "these Windows tests did not run:" >&2
  sed -n '/^The following tests did not run:/,$p' "$log" | tail -n +2 >&2
  grep -h '^SKIPPED: ' "$build/Testing/Temporary/LastTest.log" >&2 || true
  exit 1
fi

echo "== voldex.exe needs no DLL beyond Windows' own"
dlls=$(x86_64-w64-mingw32-objdump -p "$build/voldex.exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
echo "$dlls"
extra=$(grep -viE '^(kernel32|msvcrt|user32|advapi32|ntdll)\.dll$' <<<"$dlls" || true)
if [ -n "$extra" ]; then
  echo "voldex.exe needs DLLs that Windows does not have: $extra" >&2
  exit 1
fi

echo "== the zip"
(cd "$build" && cpack)
version=$(sed -n 's/^project(voldex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
python3 - "$build/voldex-$version-win64.zip" "$version" <<'PY'
import re, sys, zipfile
path, version = sys.argv[1:]
top = "voldex-%s-win64/" % version
package = zipfile.ZipFile(path)
names = set(package.namelist())
print("\n".join(sorted(names)))
texts = ("README.txt", "LICENSE.txt", "voldex.txt")
want = {top + n for n in ("voldex.exe",) + texts}
if names != want:
    sys.exit("the zip holds %s, not %s" % (sorted(names), sorted(want)))
for name in texts:
    text = package.read(top + name)
    bare = text.replace(b"\r\n", b"")
    if b"\r\n" not in text or b"\n" in bare or b"\r" in bare or b"\x08" in text or b"\x1b" in text:
        sys.exit("%s is not plain text with CR LF line ends" % name)
# The manual text is the page's Windows form.
manual = " ".join(package.read(top + "voldex.txt").decode("ascii").split())
for windows in ("A:\\", "B:\\", "marked hidden or system", "Press any key to close this window."):
    if windows not in manual:
        sys.exit("voldex.txt lacks %r: not the Windows page" % windows)
for posix in ("/media/floppy", "FIFO", "/dev/"):
    if posix in manual:
        sys.exit("voldex.txt has the POSIX page's %r" % posix)
# The stripped program keeps its version information and manifest.
exe = package.read(top + "voldex.exe")
version_entry = re.escape("FileVersion".encode("utf-16-le")) + b"(\0\0)+" + re.escape(version.encode("utf-16-le"))
if not re.search(version_entry, exe):
    sys.exit("voldex.exe in the zip lacks its version information")
for setting in (b"<longPathAware", b">UTF-8</activeCodePage>"):
    if setting not in exe:
        sys.exit("voldex.exe in the zip lacks its manifest's %r" % setting)
PY
