#!/usr/bin/env python3
"""Times programs at a pseudo-terminal, as a person meets them, side by side.

For each program: from its start to the prompt and, after the answer
"0", to the pause text (the start-up, with the hold taken and given back);
and from the typed index 42 to the pause text (the computation and the
answer). Each program runs in turn, five rounds, and the medians are
printed as a Markdown table, so that a noisy machine slows all alike.

    bench/at_a_terminal.py build/release/fibonacci /tmp/before/fibonacci
"""

import os
import pty
import select
import statistics
import sys
import time

PROMPT = b"zelis: "
PAUSE_TEXT = b"nastavak . . . "
ROUNDS = 5


def read_until(fd, wanted, deadline):
    seen = b""
    while wanted not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no {wanted!r} in {seen[-200:]!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            seen += os.read(fd, 4096)
    return seen


def one_run(program, index):
    """Seconds from the start to the pause text, and from the typed index to it."""
    started = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(program, [program])
    try:
        deadline = started + 60
        read_until(fd, PROMPT, deadline)
        typed = time.monotonic()
        os.write(fd, index + b"\n")
        read_until(fd, PAUSE_TEXT, deadline)
        shown = time.monotonic()
        os.write(fd, b"k")
        _, status = os.waitpid(pid, 0)
        if status != 0:
            raise RuntimeError(f"{program} ended with status {status}")
        return shown - started, shown - typed
    finally:
        os.close(fd)


def main(programs):
    start_ups = {program: [] for program in programs}
    computations = {program: [] for program in programs}
    for _ in range(ROUNDS):
        for program in programs:
            start_ups[program].append(one_run(program, b"0")[0])
            computations[program].append(one_run(program, b"42")[1])
    print("| program | start-up to F(0)'s pause, ms | F(42) to its pause, ms |")
    print("| --- | ---: | ---: |")
    for program in programs:
        start_up = statistics.median(start_ups[program]) * 1000
        computation = statistics.median(computations[program]) * 1000
        print(f"| {program} | {start_up:.2f} | {computation:.1f} |")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main([os.path.abspath(program) for program in sys.argv[1:]])
