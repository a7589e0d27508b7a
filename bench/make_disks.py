#!/usr/bin/env python3
"""Lays out the disks of the whole-run benchmark in an empty directory.

    make_disks.py ROOT [--million]

ROOT/disk10k and ROOT/disk100k hold 10,000 and 100,000 ordinary files named
as on a file archive (mostly 8.3 names such as GAME0123.ZIP, some sharing a
name with another extension, a few longer names), of small set sizes (the
files are sparse, nothing is written into them) and set dates. The 10,000
files are the first 10,000 of the 100,000. ROOT/FILES.BBS is a list of 5,000
lines describing half of the 10,000-file disk, in no particular order, with
a few lines longer than 80 characters; it serves every disk. With
--million, ROOT/disk1m holds 1,000,000 files named, sized and dated the same
way (its first 100,000 are not those of disk100k).
"""
import os
import random
import sys

SEED = 1993
COLUMN = 30

STEMS = ["GAME", "UTIL", "DEMO", "MOD", "GIF", "TXT", "PAS", "ASM", "BBS", "FONT",
         "CHESS", "DOOM", "ANSI", "MIDI", "VGA", "SB", "NET", "DISK", "ZIP", "TP"]
EXTENSIONS = ["ZIP", "ZIP", "ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF"]
WORDS = ["shareware", "utility", "game", "viewer", "editor", "demo", "driver", "fonts",
         "archive", "player", "graphics", "sound", "version", "update", "collection"]


def names(count, rng):
    """`count` distinct names: stems with a number filled up to eight
    characters; one in ten also comes with a second extension, one in
    twenty-five is a longer name."""
    out, seen = [], set()
    serial = 0
    while len(out) < count:
        serial += 1
        stem = STEMS[serial % len(STEMS)]
        if serial % 25 == 0:
            name = f"{stem.capitalize()}-{serial:06d}-setup.tar.gz"
        else:
            digits = 8 - len(stem)
            number = serial // len(STEMS) % (10 ** digits)
            name = f"{stem}{number:0{digits}d}.{rng.choice(EXTENSIONS)}"
        variants = [name]
        if serial % 10 == 0 and len(name) == 12:
            variants.append(name.rsplit(".", 1)[0] + ".ARJ")
        for n in variants:
            if n not in seen and len(out) < count:
                seen.add(n)
                out.append(n)
    return out


def make_disk(directory, files, rng):
    os.mkdir(directory)
    for name in files:
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.truncate(rng.randrange(0, 200_000))
        when = rng.randrange(631_152_000, 1_262_304_000)  # 1990 to 2009
        os.utime(path, (when, when))


def description(rng):
    text = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 6))).capitalize()
    if rng.randrange(50) == 0:  # a line longer than a record
        text += ", " + " ".join(rng.choice(WORDS) for _ in range(15))
    return text


def main():
    root = sys.argv[1]
    rng = random.Random(SEED)
    files = names(100_000, rng)
    make_disk(os.path.join(root, "disk10k"), files[:10_000], rng)
    make_disk(os.path.join(root, "disk100k"), files, rng)
    described = rng.sample(files[:10_000], 5_000)
    with open(os.path.join(root, "FILES.BBS"), "w", newline="\r\n") as f:
        for name in described:
            f.write(name.ljust(COLUMN) + description(rng) + "\n")
    if "--million" in sys.argv[2:]:
        rng = random.Random(SEED + 1)
        make_disk(os.path.join(root, "disk1m"), names(1_000_000, rng), rng)


if __name__ == "__main__":
    main()
