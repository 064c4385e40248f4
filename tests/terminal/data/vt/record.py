#!/usr/bin/python3
# Records what real programs write to an 80x24 xterm-256color terminal, for the screen's
# reference test. Each recording is the raw byte stream of one session; keys are typed after
# the program has been quiet for a moment. Run from this folder: ./record.py
import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

COLS, ROWS = 80, 24


def record(name, argv, keys=(), env_extra=None, cwd=None, quiet=0.6, limit=20.0):
    env = {
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "HOME": home,
        "PATH": "/usr/bin:/bin",
        "COLUMNS": str(COLS),
        "LINES": str(ROWS),
    }
    env.update(env_extra or {})
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd or work)
        os.execvpe(argv[0], argv, env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    out = bytearray()
    pending = list(keys)
    last = time.monotonic()
    start = last
    while time.monotonic() - start < limit:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            out += data
            last = time.monotonic()
        elif pending and time.monotonic() - last > quiet:
            os.write(fd, pending.pop(0))
            last = time.monotonic()
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    with open(os.path.join(here, name + ".bin"), "wb") as f:
        f.write(bytes(out))
    print(name, len(out), "bytes")


here = os.path.dirname(os.path.abspath(__file__))
home = tempfile.mkdtemp(prefix="vt-record-home-")
work = tempfile.mkdtemp(prefix="vt-record-work-")

# A small project: folders, an executable, a link, a C file, and a repository with a merge.
os.makedirs(os.path.join(work, "src/net"))
os.makedirs(os.path.join(work, "docs"))
with open(os.path.join(work, "src/main.c"), "w") as f:
    f.write("#include <stdio.h>\n\n/* Prints a greeting. */\nint main(int argc, char **argv)\n{\n"
            "    const char *name = argc > 1 ? argv[1] : \"world\";\n"
            "    for (int i = 0; i < 3; ++i)\n        printf(\"hello, %s (%d)\\n\", name, i);\n"
            "    return 0;\n}\n")
with open(os.path.join(work, "docs/notes.txt"), "w") as f:
    for i in range(120):
        f.write("note %03d: the quick brown fox jumps over the lazy dog, line %d\n" % (i, i))
    f.write("Unicode: Gr\u00fc\u00dfe, \u65e5\u672c\u8a9e, caf\u0065\u0301, \u2500\u2502\u250c\u2510\n")
with open(os.path.join(work, "run.sh"), "w") as f:
    f.write("#!/bin/sh\necho run\n")
os.chmod(os.path.join(work, "run.sh"), 0o755)
os.symlink("src/main.c", os.path.join(work, "main-link.c"))
git = ["git", "-c", "user.name=Rec", "-c", "user.email=rec@example.invalid", "-c", "init.defaultBranch=main"]
subprocess.run(git + ["init", "-q"], cwd=work, check=True)
subprocess.run(git + ["add", "."], cwd=work, check=True)
subprocess.run(git + ["commit", "-qm", "First commit"], cwd=work, check=True)
subprocess.run(git + ["checkout", "-qb", "topic"], cwd=work, check=True)
for i in range(3):
    with open(os.path.join(work, "docs/topic%d.txt" % i), "w") as f:
        f.write("topic %d\n" % i)
    subprocess.run(git + ["add", "."], cwd=work, check=True)
    subprocess.run(git + ["commit", "-qm", "Topic step %d" % i], cwd=work, check=True)
subprocess.run(git + ["checkout", "-q", "main"], cwd=work, check=True)
with open(os.path.join(work, "src/net/io.c"), "w") as f:
    f.write("int io(void) { return 1; }\n")
subprocess.run(git + ["add", "."], cwd=work, check=True)
subprocess.run(git + ["commit", "-qm", "Network code"], cwd=work, check=True)
subprocess.run(git + ["merge", "-q", "--no-ff", "-m", "Merge topic", "topic"], cwd=work, check=True)

record("ls-color", ["ls", "--color=auto", "-la", "--time-style=+", "."])
record("git-log-graph", ["git", "log", "--graph", "--oneline", "--decorate", "--color=always", "--all"],
       env_extra={"GIT_PAGER": "cat"})
record("grep-color", ["grep", "--color=auto", "-n", "fox jumps over the lazy dog, line 1", "docs/notes.txt"])
record("less", ["less", "docs/notes.txt"], keys=[b" ", b"G", b"/line 7\r", b"q"])
record("vim", ["vim", "-N", "-u", "NONE", "-i", "NONE", "-c", "syntax on", "src/main.c"],
       keys=[b"jjjw", b"ohello\x1b", b"u", b":q!\r"])
record("top", ["top", "-d", "0.5"], keys=[b"q"], quiet=1.2)
record("tmux-split", ["tmux", "-f", "/dev/null", "-L", "vtrec", "new-session", "sh -c 'echo left; sleep 3'", ";",
                      "split-window", "-h", "sh -c 'echo right; sleep 3'"],
       env_extra={"TMUX_TMPDIR": home, "LANG": "C", "LC_ALL": "C"}, limit=6.0)
record("curses-box", ["/usr/bin/python3", "-c",
                      "import curses\n"
                      "def main(s):\n"
                      "    s.border()\n"
                      "    w = curses.newwin(8, 40, 6, 20); w.box(); w.addstr(1, 2, 'Delete this file?')\n"
                      "    w.addstr(5, 8, '< Yes >', curses.A_REVERSE); w.addstr(5, 24, '< No >')\n"
                      "    w.hline(4, 1, curses.ACS_HLINE, 38); s.refresh(); w.refresh(); w.getch()\n"
                      "curses.wrapper(main)\n"], keys=[b"n"])
subprocess.run(["tmux", "-L", "vtrec", "kill-server"], env={"TMUX_TMPDIR": home, "PATH": "/usr/bin:/bin"},
               stderr=subprocess.DEVNULL)
shutil.rmtree(home, ignore_errors=True)
shutil.rmtree(work, ignore_errors=True)
