#!/usr/bin/env bash
# The Windows build: voldex.exe and voldex-find.exe cross-built with
# mingw-w64, their unit and end-to-end tests run under wine, and the zip
# made and checked.
#
#   .ci/windows.sh [build-dir]      (default: build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

# The build and its tests' tools, the cross compiler and wine (dpkg-dev
# brings dpkg-source, for utf8proc's sources below).
./setup.sh build test windows

build=${1:-build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)

# utf8proc and PCRE2, for voldex-find, are compiled from Debian's own source
# packages, the ones the POSIX build's libutf8proc-dev and libpcre2-dev are
# built from, so that both hosts fold case and match alike. apt fetches them
# with a sources list and package lists of the build's own (deb-src for the
# archive this machine installs from), leaving the machine's apt set-up as
# it was. apt checks the files against the archive's signed index;
# dpkg-source's warning that it cannot check the uploader's own signature
# (no keyring of Debian's developers here) is expected.
apt_dir=$build/apt
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "APT::Sandbox::User=root")
apt_ready=false
# source_package PACKAGE FOLDER FILE: PACKAGE's sources unpacked in FOLDER,
# unless FOLDER/FILE is there already.
source_package() {
  local package=$1 folder=$2 file=$3
  [ -f "$folder/$file" ] && return 0
  echo "== $package's sources from Debian's archive"
  if ! $apt_ready; then
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
    # Debian's entries, in either format, turned into deb-src entries.
    : >"$apt_dir/sources.list"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/sources.list.d/debian.sources"
    fi
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb\s/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
    fi
    apt-get -q "${apt_options[@]}" update
    apt_ready=true
  fi
  local download=$apt_dir/download-$package
  rm -rf "$download" && mkdir -p "$download"
  if ! (cd "$download" && apt-get -q "${apt_options[@]}" source --download-only "$package"); then
    # The newest version can be listed and yet not served (an update whose
    # files the archive's mirror lacks): the newest that is served.
    local version fetched=false
    for version in $(apt-cache "${apt_options[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -urV); do
      rm -rf "$download" && mkdir -p "$download"
      if (cd "$download" && apt-get -q "${apt_options[@]}" source --download-only "$package=$version"); then
        fetched=true
        break
      fi
    done
    $fetched || { echo "no version of $package's sources could be fetched" >&2; exit 1; }
  fi
  # Unpacked beside its place and moved there whole, so that a run cut
  # short leaves no half of it to be taken for the sources next time.
  rm -rf "$folder" "$folder.partial"
  dpkg-source --no-copy -x "$download"/"${package}"_*.dsc "$folder.partial"
  mv "$folder.partial" "$folder"
}
utf8proc=$build/utf8proc-source
pcre2=$build/pcre2-source
source_package utf8proc "$utf8proc" utf8proc.c
source_package pcre2 "$pcre2" src/pcre2_compile.c
rm -rf "$apt_dir/lists"

cmake -S . -B "$build" --toolchain cmake/mingw-w64-x86_64.cmake -DVOLDEX_WERROR=ON \
  -DVOLDEX_UTF8PROC_SOURCE="$utf8proc" -DVOLDEX_PCRE2_SOURCE="$pcre2"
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

for exe in voldex.exe voldex-find.exe; do
  echo "== $exe needs no DLL beyond Windows' own"
  dlls=$(x86_64-w64-mingw32-objdump -p "$build/$exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
  echo "$dlls"
  # shell32: voldex-find parses its wide command line with it.
  extra=$(grep -viE '^(kernel32|msvcrt|user32|advapi32|ntdll|shell32)\.dll$' <<<"$dlls" || true)
  if [ -n "$extra" ]; then
    echo "$exe needs DLLs that Windows does not have: $extra" >&2
    exit 1
  fi
done

echo "== the zip"
(cd "$build" && cpack)
version=$(sed -n 's/^project(voldex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
python3 - "$build/voldex-$version-win64.zip" "$version" <<'PY'
import os, re, struct, sys, zipfile
path, version = sys.argv[1:]
top = "voldex-%s-win64/" % version
package = zipfile.ZipFile(path)
# Files only: the zip also lists the folder docs/.
names = {n for n in package.namelist() if not n.endswith("/")}
print("\n".join(sorted(names)))
# The reference: every Markdown text of docs/, as text.
reference = tuple("docs/" + n[:-3] + ".txt" for n in sorted(os.listdir("docs")) if n.endswith(".md"))
texts = ("README.txt", "LICENSE.txt", "voldex.txt", "voldex-find.txt", "utf8proc-LICENSE.txt",
         "pcre2-LICENCE.txt") + reference
want = {top + n for n in ("voldex.exe", "voldex-find.exe") + texts}
if names != want:
    sys.exit("the zip holds %s, not %s" % (sorted(names), sorted(want)))
bom = b"\xef\xbb\xbf"
for name in texts:
    text = package.read(top + name)
    bare = text.replace(b"\r\n", b"")
    if b"\r\n" not in text or b"\n" in bare or b"\r" in bare or b"\x08" in text or b"\x1b" in text:
        sys.exit("%s is not plain text with CR LF line ends" % name)
    # Plain ASCII, or UTF-8 that says so: Notepad and the console read a
    # text without a byte-order mark in the system's code page.
    if not text.isascii():
        if not text.startswith(bom):
            sys.exit("%s holds more than ASCII without a UTF-8 byte-order mark" % name)
        try:
            text[len(bom):].decode("utf-8")
        except UnicodeDecodeError:
            sys.exit("%s is not UTF-8" % name)
# README.txt is the Windows user's text, not the developer's Markdown README.
readme = package.read(top + "README.txt").decode("ascii")
for windows in ("voldex.exe", "double-click", "Command Prompt", "VOLDEX_DRIVE_A", "voldex.txt",
                "voldex-find.txt", "docs\\"):
    if windows not in readme:
        sys.exit("README.txt does not tell of %r" % windows)
for developer in ("```", "apt-get", "cmake", "](docs/"):
    if developer in readme:
        sys.exit("README.txt has the developer's %r" % developer)
# The reference's links name its texts by their names in the zip.
for name in reference:
    linked = re.findall(r"\]\(([A-Za-z0-9_-]+\.[a-z]+)", package.read(top + name).decode("utf-8-sig"))
    for target in linked:
        if "docs/" + target not in reference:
            sys.exit("%s links to %s, which the zip does not hold" % (name, target))
licence = package.read(top + "utf8proc-LICENSE.txt")
if b"utf8proc" not in licence or b"Permission is hereby granted" not in licence:
    sys.exit("utf8proc-LICENSE.txt does not hold utf8proc's licence")
licence = package.read(top + "pcre2-LICENCE.txt")
if b"PCRE2 LICENCE" not in licence or b"Redistribution and use in source and binary forms" not in licence:
    sys.exit("pcre2-LICENCE.txt does not hold PCRE2's licence")
# The manual text is the page's Windows form.
manual = " ".join(package.read(top + "voldex.txt").decode("ascii").split())
for windows in ("A:\\", "B:\\", "marked hidden or system", "Press any key to close this window."):
    if windows not in manual:
        sys.exit("voldex.txt lacks %r: not the Windows page" % windows)
for posix in ("/media/floppy", "FIFO", "/dev/"):
    if posix in manual:
        sys.exit("voldex.txt has the POSIX page's %r" % posix)
# The stripped programs keep their version information and manifest.
for program in ("voldex.exe", "voldex-find.exe"):
    exe = package.read(top + program)
    version_entry = re.escape("FileVersion".encode("utf-16-le")) + b"(\0\0)+" + re.escape(version.encode("utf-16-le"))
    if not re.search(version_entry, exe):
        sys.exit("%s in the zip lacks its version information" % program)
    for setting in (b"<longPathAware", b">UTF-8</activeCodePage>"):
        if setting not in exe:
            sys.exit("%s in the zip lacks its manifest's %r" % (program, setting))
    # The PE header's system and subsystem versions (the optional header's
    # fields at 40 and 48) name Windows 10, as the manifest's supportedOS
    # does.
    if b"<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>" not in exe:
        sys.exit("%s in the zip lacks its manifest's Windows 10" % program)
    optional = struct.unpack_from("<I", exe, 0x3C)[0] + 24
    system = struct.unpack_from("<HH", exe, optional + 40)
    subsystem = struct.unpack_from("<HH", exe, optional + 48)
    if (system, subsystem) != ((10, 0), (10, 0)):
        sys.exit("%s's PE header names system %d.%d, subsystem %d.%d, not Windows 10"
                 % ((program,) + system + subsystem))
PY
