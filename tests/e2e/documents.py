"""The README and the reference in docs/ as the tests that run their
examples read them: a section under its heading, its fenced blocks, and the
README's example run carried out as printed."""

import os
import re
import subprocess

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read(name):
    """A document of the sources, such as "README.md" or "docs/screens.md"."""
    with open(os.path.join(SOURCE_ROOT, name)) as f:
        return f.read()


def section(name, heading):
    """The text under a "## heading" of the document, up to the next heading
    of that level or above."""
    match = re.search(r"^## %s\n(.*?)(?=^#{1,2} |\Z)" % re.escape(heading), read(name),
                      re.M | re.S)
    if match is None:
        raise AssertionError("%s has no section %r" % (name, heading))
    return match.group(1)


def fenced(text, kind):
    """The lines of each block fenced as ```kind in the text."""
    return [block.rstrip("\n").split("\n")
            for block in re.findall(r"^```%s\n(.*?)^```" % re.escape(kind), text, re.M | re.S)]


def example_run(root, binary, env):
    """Runs the shell blocks of the README's example run, one after another
    and as printed, in the empty directory `root`, with the directory of the
    voldex `binary` first on the PATH. Gives the shell's status (that of its
    last command, the run of voldex), its output and its error output."""
    script = "\n".join("\n".join(block) for block in fenced(section("README.md",
                                                                    "An example run"), "sh"))
    env = dict(env, PATH=os.path.dirname(os.path.abspath(binary)) + os.pathsep + env["PATH"])
    proc = subprocess.run(["sh", "-e", "-c", script], cwd=root, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr
