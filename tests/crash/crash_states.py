"""The states that a crash can leave in a directory, built from a trace of
the file system calls a run made there (the fault library's
VOLDEX_SHIM_TRACE).

The model keeps, for every file, what it holds now (what a process that
reads it sees) and what is durable (what it held at its last fsync), and
for every directory its names now and its names at its last fsync, with the
name operations made since. A crash after any traced call leaves:

  - after a process kill: everything as it is now, the file system's cache
    survives; a kill inside a write leaves a first part of its bytes;
  - after a power cut: every file durable, plus any of its writes since its
    last fsync: all lost, all kept, kept in part in 4 KiB pages (in order,
    with the size following the pages or already at its end, and out of
    order), or kept only as the new size with zeros; and each directory's
    names as at its last fsync plus any subset of the name operations made
    since, applied in their order.

Combinations are bounded: beyond `limit` states at one crash point a
deterministic sample (seeded by the point) is taken, which always holds the
"everything lost" and "everything kept" states.
"""

import itertools
import os
import random

PAGE = 4096

O_CREAT = 0o100
O_TRUNC = 0o1000


def parse_trace(path):
    """The trace's calls as tuples: ("open", fd, flags, ino, name),
    ("write", ino, offset, bytes), ("truncate", ino, length), ("fsync", ino),
    ("fsyncdir", name), ("syncfs",), ("unlink", name), ("rmdir", name),
    ("mkdir", name), ("rename", old, new), ("exchange", a, b),
    ("link", old, new), ("finished",)."""
    calls = []
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("latin-1").splitlines()
    except FileNotFoundError:
        return calls
    for line in lines:
        parts = line.split(" ")
        kind = parts[0]
        if kind == "open":
            calls.append(("open", int(parts[1]), int(parts[2], 16), int(parts[3]), " ".join(parts[4:])))
        elif kind == "write":
            calls.append(("write", int(parts[1]), int(parts[2]), bytes.fromhex(parts[3])))
        elif kind == "truncate":
            calls.append(("truncate", int(parts[1]), int(parts[2])))
        elif kind == "fsync":
            calls.append(("fsync", int(parts[1])))
        elif kind in ("fsyncdir", "unlink", "rmdir", "mkdir"):
            calls.append((kind, " ".join(parts[1:])))
        elif kind in ("rename", "exchange", "link"):
            calls.append((kind, parts[1], parts[2]))
        elif kind in ("syncfs", "finished"):
            calls.append((kind,))
        else:
            raise ValueError("unknown trace line: %r" % line[:80])
    return calls


def parent(name):
    head = os.path.dirname(name)
    return head or "."


class FileSystem:
    """The watched directory as the model sees it.

    Files are objects (numbers) so that a name can move, go or be linked;
    `now` and `durable` map names to objects ("dir" for a directory), and
    `pending` lists the name operations since each directory's last fsync
    as (directory, [(name, object or None)...]) with None for a removal."""

    def __init__(self, files):
        """`files`: name -> bytes, all durable."""
        self.content = {}   # object -> bytes now
        self.synced = {}    # object -> bytes at its last fsync
        self.now = {}
        self.durable = {}
        self.pending = []
        self.by_inode = {}
        self.origin = {}    # object -> the kept name it stands for
        self.next_object = 0
        for name, data in files.items():
            obj = self.new_object(data)
            self.now[name] = self.durable[name] = obj

    def new_object(self, data=b""):
        obj = self.next_object
        self.next_object += 1
        self.content[obj] = data
        self.synced[obj] = data
        return obj

    def keep_at_end(self, calls, tag="", names=None):
        """Marks the files that the traced run leaves named (of `names`, when
        given) as kept: a state holds them by the file numbers they have at
        its end, through a hard link named `tag` + their name. Returns
        (name, link name) of those not kept before."""
        end = self.copy()
        for call in calls:
            end.apply(call)
        added = []
        for name, obj in sorted(end.now.items()):
            if obj != "dir" and obj not in self.origin and (names is None or name in names):
                self.origin[obj] = tag + name
                added.append((name, tag + name))
        return added

    def kept_so_far(self):
        """The kept files that exist by now (ids run in the trace's order)."""
        return {obj: name for obj, name in self.origin.items() if obj < self.next_object}

    def copy(self):
        other = FileSystem({})
        other.content = dict(self.content)
        other.synced = dict(self.synced)
        other.now = dict(self.now)
        other.durable = dict(self.durable)
        other.pending = [(d, list(ops)) for d, ops in self.pending]
        other.by_inode = dict(self.by_inode)
        other.origin = self.kept_so_far()
        other.next_object = self.next_object
        return other

    def name_op(self, *changes):
        """Names set (object) or removed (None) at once, in the directory of
        the first."""
        for name, obj in changes:
            if obj is None:
                self.now.pop(name, None)
            else:
                self.now[name] = obj
        self.pending.append((parent(changes[0][0]), list(changes)))

    def apply(self, call, part=None):
        """Applies one traced call; `part` keeps only that many bytes of a
        write (a process killed inside it)."""
        kind = call[0]
        if kind == "open":
            _, _, flags, ino, name = call
            if name not in self.now and flags & O_CREAT:
                self.name_op((name, self.new_object()))
            obj = self.now.get(name)
            if obj is None or obj == "dir":
                return
            self.by_inode[ino] = obj
            if flags & O_TRUNC:
                self.content[obj] = b""
        elif kind == "write":
            _, ino, offset, data = call
            if part is not None:
                data = data[:part]
            obj = self.by_inode[ino]
            old = self.content[obj]
            if len(old) < offset:
                old += bytes(offset - len(old))
            self.content[obj] = old[:offset] + data + old[offset + len(data):]
        elif kind == "truncate":
            _, ino, length = call
            obj = self.by_inode[ino]
            old = self.content[obj]
            self.content[obj] = old[:length] + bytes(max(0, length - len(old)))
        elif kind == "fsync":
            obj = self.by_inode[call[1]]
            self.synced[obj] = self.content[obj]
        elif kind == "fsyncdir":
            directory = call[1]
            for d, ops in self.pending:
                if d == directory:
                    apply_names(self.durable, ops)
            self.pending = [(d, ops) for d, ops in self.pending if d != directory]
        elif kind == "syncfs":
            self.synced = dict(self.content)
            self.durable = dict(self.now)
            self.pending = []
        elif kind in ("unlink", "rmdir"):
            self.name_op((call[1], None))
        elif kind == "mkdir":
            self.name_op((call[1], "dir"))
        elif kind == "rename":
            _, old, new = call
            if old == "-":
                raise ValueError("a file was moved in from outside the watched directory: %r" % (call,))
            if new == "-":  # moved out: gone from here
                self.name_op((old, None))
            elif old in self.now:
                self.name_op((new, self.now[old]), (old, None))
        elif kind == "exchange":
            _, a, b = call
            self.name_op((a, self.now.get(b)), (b, self.now.get(a)))
        elif kind == "link":
            _, old, new = call
            if old in self.now:
                self.name_op((new, self.now[old]))

    def after_kill(self):
        """The state a process kill leaves, and the model to go on from."""
        return state_of(self.now, self.content, self.kept_so_far()), self.copy()

    def after_power_cuts(self, limit, rng, out_of_order=6):
        """The states a power cut can leave (at most `limit`), each with the
        model to go on from, in which everything is durable."""
        dir_choices = subsets(len(self.pending), rng)
        objects = set()
        for choice in dir_choices:
            objects |= set(self.names_after(choice).values())
        objects.discard("dir")
        changed = sorted(o for o in objects if self.content[o] != self.synced[o])
        per_object = [page_variants(self.synced[o], self.content[o], rng, out_of_order) for o in changed]
        combos = [(d, v) for d in range(len(dir_choices))
                  for v in itertools.product(*[range(len(p)) for p in per_object])]
        if len(combos) > limit:
            ends = [(0, tuple(0 for _ in per_object)),
                    (len(dir_choices) - 1, tuple(1 if len(p) > 1 else 0 for p in per_object))]
            rest = [c for c in combos if c not in ends]
            combos = ends + rng.sample(rest, max(0, limit - len(ends)))
        results = []
        for d, picks in combos:
            names = self.names_after(dir_choices[d])
            content = dict(self.synced)
            for obj, variants, pick in zip(changed, per_object, picks):
                content[obj] = variants[pick]
            state = state_of(names, content, self.kept_so_far())
            model = FileSystem({})
            model.content = dict(content)
            model.synced = dict(content)
            model.now = dict(names)
            model.durable = dict(names)
            model.origin = self.kept_so_far()
            model.next_object = self.next_object
            results.append((state, model))
        return results

    def names_after(self, choice):
        names = dict(self.durable)
        for i in choice:
            apply_names(names, self.pending[i][1])
        return names

    def rebind(self, directory):
        """After the state was built in `directory`: the file numbers there."""
        self.by_inode = {}
        for name, obj in self.now.items():
            if obj != "dir":
                self.by_inode[os.lstat(os.path.join(directory, name)).st_ino] = obj


def apply_names(names, ops):
    for name, obj in ops:
        if obj is None:
            names.pop(name, None)
        else:
            names[name] = obj


def subsets(n, rng):
    """Which of n pending name operations survive: every subset for a few,
    else all, none, each one alone, each one lost and a few more."""
    if n <= 4:
        return [tuple(i for i in range(n) if mask >> i & 1) for mask in range(1 << n)]
    every = tuple(range(n))
    picks = {(), every}
    for i in range(n):
        picks.add((i,))
        picks.add(tuple(j for j in every if j != i))
    picks.add(every[: n // 2])
    while len(picks) < min(2 * n + 6, 1 << n):
        picks.add(tuple(sorted(rng.sample(every, rng.randrange(1, n)))))
    return [()] + sorted(p for p in picks if p not in ((), every)) + [every]


def page_variants(durable, now, rng, most_out_of_order=6):
    """What a power cut can leave of a file that was `durable` at its last
    fsync and holds `now`: the first is all lost, the second all kept.
    Pages kept out of order: every subset of up to 4 pages, else
    `most_out_of_order` of them."""
    if durable == now:
        return [now]
    n = len(now)
    zeros = (durable + bytes(max(0, n - len(durable))))[:n]  # the size, no data
    first = 0
    while first < min(n, len(durable)) and durable[first] == now[first]:
        first += 1
    pages = list(range(first // PAGE, (n + PAGE - 1) // PAGE))
    out = [durable, now, zeros]
    for k in range(1, len(pages)):
        end = min(n, pages[k] * PAGE)
        out.append(now[:end] if end >= len(durable) else now[:end] + durable[end:])  # size follows
        out.append(now[:end] + zeros[end:])                                         # size at its end
    if len(pages) > 1:
        masks = set()
        for mask in range(1, 1 << len(pages)) if len(pages) <= 4 else ():
            masks.add(mask)
        if len(pages) > 4:
            masks.add(1 << (len(pages) - 1))
            masks.add(sum(1 << i for i in range(0, len(pages), 2)))
            while len(masks) < most_out_of_order:
                masks.add(rng.randrange(1, (1 << len(pages)) - 1))
        for mask in sorted(masks):
            data = bytearray(zeros)
            for bit, page in enumerate(pages):
                if mask >> bit & 1:
                    lo, hi = page * PAGE, min(n, (page + 1) * PAGE)
                    data[lo:hi] = now[lo:hi]
            out.append(bytes(data))
    unique = []
    for data in out:
        if data not in unique:
            unique.append(data)
    return unique


def state_of(names, content, origin):
    """A state: sorted (name, bytes, kept name or None, object) tuples."""
    return tuple(sorted((name, content[obj], origin.get(obj), obj)
                        for name, obj in names.items() if obj != "dir"))


def state_key(state):
    """What tells two states apart (the objects only link names)."""
    groups = {}
    for name, _, _, obj in state:
        groups.setdefault(obj, []).append(name)
    return tuple((name, data, kept, tuple(groups[obj])) for name, data, kept, obj in state)


def crash_points(calls, model, limit, seed, out_of_order=6, every_page=False):
    """Every state a crash during the traced run can leave (see
    after_power_cuts for `limit` and `out_of_order`): yields
    (how, index, finished, state, model) with `finished` the disks the run
    had reported done; duplicates (same state, same reports) left out."""
    seen = set()
    finished = 0

    def fresh(state, reports):
        key = (state_key(state), reports)
        if key in seen:
            return False
        seen.add(key)
        return True

    for index in range(len(calls) + 1):
        rng = random.Random("%s:%d" % (seed, index))
        state, after = model.after_kill()
        if fresh(state, finished):
            yield ("kill", index, finished, state, after)
        if index < len(calls) and calls[index][0] == "write":
            size = len(calls[index][3])
            # Half of it, up to the first page boundary, or (every_page) up
            # to each page boundary.
            first = PAGE - calls[index][2] % PAGE
            parts = {size // 2, first} | (set(range(first, size, PAGE)) if every_page else set())
            for part in sorted(p for p in parts if 0 < p < size):
                torn = model.copy()
                torn.apply(calls[index], part=part)
                state, after = torn.after_kill()
                if fresh(state, finished):
                    yield ("kill inside", index, finished, state, after)
        for state, after in model.after_power_cuts(limit, rng, out_of_order):
            if fresh(state, finished):
                yield ("power cut", index, finished, state, after)
        if index < len(calls):
            model.apply(calls[index])
            if calls[index][0] == "finished":
                finished += 1


def build(state, directory, keep):
    """Makes `directory` hold the state. A file the state names by a kept
    name keeps its file number (rewritten in place through its hard link
    in `keep`), as a journal may name the file it speaks of by it."""
    wanted = {name for name, _, _, _ in state}
    for entry in os.listdir(directory):
        path = os.path.join(directory, entry)
        if entry not in wanted or not os.path.isfile(path) or os.path.islink(path):
            if os.path.isdir(path) and not os.path.islink(path):
                import shutil
                shutil.rmtree(path)
            else:
                os.unlink(path)
    made = {}
    for name, data, kept, obj in state:
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if obj in made:
            if os.path.exists(path):
                os.unlink(path)
            os.link(made[obj], path)
            continue
        if kept is not None:
            source = os.path.join(keep, kept)
            if not os.path.exists(path) or not os.path.samefile(path, source):
                if os.path.lexists(path):
                    os.unlink(path)
                os.link(source, path)
            with open(path, "r+b") as f:
                f.truncate(0)
                f.write(data)
        else:
            if os.path.lexists(path):
                os.unlink(path)
            with open(path, "wb") as f:
                f.write(data)
        made[obj] = path
