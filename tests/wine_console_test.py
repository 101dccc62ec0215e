#!/usr/bin/env python3
"""The Windows program at a real console: fibonacci.exe under Wine, on a
pseudo-terminal this script holds, so that Wine gives the program a console
and its command processor's PAUSE reads real key presses.

    wine_console_test.py CASE PROGRAM [EMULATOR...]
    wine_console_test.py --list

Runs one case and exits 0 when it holds; --list prints the cases' names,
one a line, as CASES has them.
The cases that plant a cmd.exe plant the program that the environment
variable FIBONACCI_PLANTED_CMD names; it leaves a file named
planted-program-ran in its current folder. The cases that need the
program's Windows exit status start it by the program that
FIBONACCI_EXIT_STATUS_REPORTER names.
"""

import contextlib
import fcntl
import functools
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

PROMPT = "Upisi koji broj fibonacijevog niza zelis: "
REFUSAL = "Greska: upisi cijeli broj od 0 do 46."
PAUSE_TEXT = "Press any key to continue..."  # Wine's command processor
OWN_PAUSE_TEXT = "Pritisni bilo koju tipku za nastavak . . . "  # where the command processor cannot run
PATIENCE = 60  # seconds: Wine can be slow to start on a busy machine
LONG_ENOUGH_TO_WAIT = 1.0  # seconds: a pause that does not wait ends at once
SYSTEM_COMMAND_PROCESSOR = r"C:\windows\system32\cmd.exe"
PLANTED_MARK = "planted-program-ran"


def visible(raw):
    """What the screen shows: Wine's console draws with escape sequences,
    moving the cursor right over blanks and hiding it while it writes."""
    text = raw.decode("latin-1")
    text = re.sub(r"\x1b\[(\d*)C", lambda move: " " * int(move.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    return text.replace("\r", "")


class Console:
    """The program with the pseudo-terminal as its console: as standard
    error always, and as standard input and output unless `stdin` or
    `stdout` is given. As a context manager, it ends the program, if it
    still runs, and closes the terminal however the case ends."""

    def __init__(self, command, stdin=None, stdout=None, cwd=None):
        self.controller, terminal = pty.openpty()
        self.process = subprocess.Popen(
            command,
            stdin=terminal if stdin is None else stdin,
            stdout=terminal if stdout is None else stdout,
            stderr=terminal,
            cwd=cwd,
            start_new_session=True,
            preexec_fn=self._take_terminal,
        )
        os.close(terminal)
        self.screen = b""

    @staticmethod
    def _take_terminal():
        # As in a terminal window: the program's session has the
        # pseudo-terminal as its controlling terminal.
        fcntl.ioctl(sys.stderr.fileno(), termios.TIOCSCTTY, 0)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.controller)

    def type(self, keys):
        # Wine's console reads keys from the terminal once it has switched it
        # to raw mode; until then the terminal would echo and cook them.
        deadline = time.monotonic() + PATIENCE
        while termios.tcgetattr(self.controller)[3] & termios.ECHO and time.monotonic() < deadline:
            self._read_for(0.05)
        os.write(self.controller, keys)

    def _read_for(self, seconds):
        ready, _, _ = select.select([self.controller], [], [], seconds)
        if ready:
            try:
                self.screen += os.read(self.controller, 4096)
            except OSError:  # the program and Wine have closed the terminal
                time.sleep(seconds)

    def shows(self, text):
        deadline = time.monotonic() + PATIENCE
        while text not in visible(self.screen) and time.monotonic() < deadline:
            self._read_for(0.1)
        return text in visible(self.screen)

    def still_running_after(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self._read_for(0.1)
        return self.process.poll() is None

    def exit_status(self):
        """The exit status, reading the screen meanwhile so that Wine never
        waits on a full terminal; None if the program does not end."""
        deadline = time.monotonic() + PATIENCE
        while self.process.poll() is None and time.monotonic() < deadline:
            self._read_for(0.1)
        self._read_for(0.2)
        return self.process.poll()


def expect(condition, what, console):
    if not condition:
        raise AssertionError(f"{what}\n  screen: {visible(console.screen)!r}")


def expect_pause_ended_by_a_key(console, expected_status):
    expect(console.still_running_after(LONG_ENOUGH_TO_WAIT), "the pause did not wait for a key", console)
    console.type(b"k")
    status = console.exit_status()
    expect(status == expected_status, f"exit status {status}, not {expected_status}", console)


def typeahead_does_not_answer_the_pause(pause_text, command):
    with Console(command) as console:
        expect(console.shows(PROMPT), "no prompt", console)
        console.type(b"42\r")
        expect(console.shows(PROMPT + "42"), "the answer was not echoed", console)
        console.type(b"x")  # while F(42) is being computed
        expect(console.shows("Broj iznosi:267914296\nProgram napravio: Dorvatin\n" + pause_text),
               "no answer and pause", console)
        expect_pause_ended_by_a_key(console, 0)


def bad_input_shows_its_message_then_waits(command):
    with Console(command) as console:
        expect(console.shows(PROMPT), "no prompt", console)
        console.type(b"abc\r")
        expect(console.shows(REFUSAL + "\n" + PAUSE_TEXT), "no refusal before the pause", console)
        expect_pause_ended_by_a_key(console, 1)


def expect_no_pause(console):
    status = console.exit_status()
    expect(status == 0, f"exit status {status}, not 0: did it wait?", console)
    expect("Broj iznosi:55\nProgram napravio: Dorvatin\n" in visible(console.screen), "no answer", console)
    expect(PAUSE_TEXT not in visible(console.screen), "a pause without a console to answer it", console)


def file_input_does_not_pause(answer, command):
    with tempfile.TemporaryFile() as input_file:
        input_file.write(answer)
        input_file.seek(0)
        with Console(command, stdin=input_file) as console:
            expect_no_pause(console)


@contextlib.contextmanager
def pipe():
    """A pipe's reading and writing ends, both closed when the case ends."""
    ends = os.pipe()
    try:
        yield ends
    finally:
        for end in ends:
            os.close(end)


def open_pipe_input_does_not_pause(answer, command):
    # As `(echo 10; sleep 600) | fibonacci.exe`: the writer is still there
    # when the program has its answer, and the program must not wait for it.
    with pipe() as (reader, writer):
        os.write(writer, answer)
        with Console(command, stdin=reader) as console:
            expect_no_pause(console)


def redirected_output_keeps_the_pause_on_the_console(pause_text, command):
    # As `fibonacci.exe > out.txt` at the console: the pause text is for the
    # person at the console, and the file holds the dialogue's output alone.
    with tempfile.TemporaryFile() as output_file:
        with Console(command, stdout=output_file) as console:
            console.type(b"10\r")
            expect(console.shows("10\n" + pause_text), "no pause text on the console", console)
            expect_pause_ended_by_a_key(console, 0)
        output_file.seek(0)
        written = output_file.read()
        expected = (PROMPT + "Broj iznosi:55\r\nProgram napravio: Dorvatin\r\n").encode()
        expect(written == expected, f"the file holds {written!r}, not {expected!r}", console)


def windows_processes(console, name):
    """The Windows processes of the program `name` (an .exe) in the
    console's session, as (Linux process ID, arguments of the Windows
    command line), less the session's first process: on the Linux side Wine
    names each of its processes by its program, with its Windows command
    line as arguments, and a process stays in the session of the one that
    started it. Wine's own services start sessions of their own. A process
    that has ended but is not yet reaped (a zombie) is not counted."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == console.process.pid:
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                # After the name in parentheses: state, parent, group, session.
                fields = stat.read().rsplit(b")", 1)[1].split()
                running, session = fields[0] != b"Z", int(fields[3])
            with open(f"/proc/{entry}/comm", "rb") as comm:
                program = comm.read().decode("latin-1").strip().lower()
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                arguments = [argument.decode("latin-1") for argument in cmdline.read().split(b"\0") if argument]
        except (OSError, IndexError, ValueError):  # it has ended meanwhile
            continue
        if running and session == console.process.pid and program == name:
            found.append((int(entry), arguments))
    return found


def in_a_folder_of_its_own(program, folder):
    """What starts a copy of the program, put in `folder`, at a command
    prompt there."""
    shutil.copy(program, folder)
    return os.path.basename(program)


def pause_skips_the_autorun_command(command):
    # Without /d the command processor runs the registry's AutoRun command
    # before PAUSE. Wine has none, but it shows the command line.
    with Console(command) as console:
        console.type(b"10\r")
        expect(console.shows("Program napravio: Dorvatin\n" + PAUSE_TEXT), "no pause after the answer", console)
        pauses = windows_processes(console, "cmd.exe")
        expect(len(pauses) == 1, f"the command processors at the pause: {pauses}", console)
        expect("/d" in [argument.lower() for argument in pauses[0][1][1:]],
               f"the pause runs without /d: {pauses[0][1]}", console)
        expect_pause_ended_by_a_key(console, 0)


def pause_starts_in_the_system_folder(command):
    # The program in a folder of its own, started at a command prompt there:
    # its pause's command processor starts in the system folder all the
    # same, as in a folder on a network share it must (there it would warn
    # that it cannot start in a UNC path, between the answer and the pause).
    # Wine keeps a process's Linux folder in step with its Windows one.
    emulator, program = command[:-1], command[-1]
    with tempfile.TemporaryDirectory() as folder:
        run = in_a_folder_of_its_own(program, folder)
        with Console(emulator + [SYSTEM_COMMAND_PROCESSOR, "/c", run], cwd=folder) as console:
            console.type(b"10\r")
            expect(console.shows("Program napravio: Dorvatin\n" + PAUSE_TEXT), "no pause after the answer", console)
            pauses = windows_processes(console, "cmd.exe")
            expect(len(pauses) == 1, f"the command processors at the pause: {pauses}", console)
            started_in = os.readlink(f"/proc/{pauses[0][0]}/cwd")
            expect(re.search(r"/windows/(system32|syswow64)$", started_in, re.IGNORECASE),
                   f"the pause started in {started_in}, not the system folder", console)
            expect_pause_ended_by_a_key(console, 0)


def killed_at_the_pause_leaves_no_pause(redirection, command):
    # As `taskkill /f` or Task Manager's End task at a command prompt: a
    # command processor left behind would take the next key typed there.
    # The prompt is a command processor of the test's own that stays (/k),
    # the session's first process: were the program that, its end would
    # hang up the terminal, and the hangup would end what it left behind.
    emulator, program = command[:-1], command[-1]
    with tempfile.TemporaryDirectory() as folder:
        run = in_a_folder_of_its_own(program, folder) + redirection
        with Console(emulator + [SYSTEM_COMMAND_PROCESSOR, "/k", run], cwd=folder) as console:
            console.type(b"10\r")
            expect(console.shows(PAUSE_TEXT), "no pause", console)
            expect(windows_processes(console, "cmd.exe"), "no command processor at the pause", console)
            programs = windows_processes(console, "fibonacci.exe")
            expect(len(programs) == 1, f"the programs at the pause: {programs}", console)
            os.kill(programs[0][0], signal.SIGKILL)
            deadline = time.monotonic() + PATIENCE
            while windows_processes(console, "cmd.exe") and time.monotonic() < deadline:
                console.still_running_after(0.1)
            left = windows_processes(console, "cmd.exe")
            for pid, _ in left:
                os.kill(pid, signal.SIGKILL)
            expect(not left, f"left running when the program was killed: {left}", console)


def pause_is_the_systems_command_processor(spoil_environment, command):
    # fibonacci.exe in a folder that also holds a program named cmd.exe,
    # started by a command processor that first spoils the environment: the
    # pause is the system's own command processor all the same.
    emulator, program = command[:-1], command[-1]
    with tempfile.TemporaryDirectory() as folder:
        run = in_a_folder_of_its_own(program, folder)
        shutil.copy(os.environ["FIBONACCI_PLANTED_CMD"], os.path.join(folder, "cmd.exe"))
        # The test's own command processor by its full path: by its name, in
        # this folder, Wine would start the planted one.
        with Console(emulator + [SYSTEM_COMMAND_PROCESSOR, "/c", f"{spoil_environment}&& {run}"],
                     cwd=folder) as console:
            console.type(b"10\r")
            expect(console.shows("Program napravio: Dorvatin\n" + PAUSE_TEXT), "no pause after the answer", console)
            expect_pause_ended_by_a_key(console, 0)
        expect(not os.path.exists(os.path.join(folder, PLANTED_MARK)), "the planted cmd.exe ran", console)


def own_pause_after_a_refusal_ends_its_line(command):
    # The program's own pause, after a refusal too, ends its line after the
    # key, as a console pause does: what comes next starts a line of its own.
    with Console(command) as console:
        console.type(b"abc\r")
        expect(console.shows(REFUSAL + "\n" + OWN_PAUSE_TEXT), "no refusal before the pause", console)
        expect(OWN_PAUSE_TEXT + "\n" not in visible(console.screen), "the line ended before the key", console)
        expect_pause_ended_by_a_key(console, 1)
        expect(OWN_PAUSE_TEXT + "\n" in visible(console.screen), "the line not ended after the key", console)


def where_the_command_processor_cannot_start(case, *arguments):
    """The case with Wine made to start no cmd.exe at all, in its own
    environment alone, as where AppLocker or a software restriction policy
    blocks it: Wine starts no program whose load order is none."""
    def run(command):
        emulator, program = command[:-1], command[-1]
        overrides = [i for i, word in enumerate(emulator) if word.startswith("WINEDLLOVERRIDES=")]
        if overrides:
            emulator = list(emulator)
            emulator[overrides[0]] += ";cmd.exe="
        else:
            emulator = ["env", "WINEDLLOVERRIDES=cmd.exe="] + list(emulator)
        case(*arguments, emulator + [program])
    return run


POLICY_KEY = r"Software\\Policies\\Microsoft\\Windows\\System"  # as a .reg file of Wine's names it


@contextlib.contextmanager
def prefix_with_command_prompt_policy(emulator, hive, value):
    """The emulator in a Wine prefix of the case's own whose registry holds
    the "Prevent access to the command prompt" policy (DisableCMD) in the
    user's hive or the machine's: copies of the shared prefix's registry
    files, the shared prefix's drive C:, which the case only reads, and a
    server of its own, ended with the case. The shared prefix's registry
    stays as it was."""
    shared = next(word.split("=", 1)[1] for word in emulator if word.startswith("WINEPREFIX="))
    wine = emulator[-1]
    with tempfile.TemporaryDirectory() as prefix:
        for name in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
            shutil.copy(os.path.join(shared, name), prefix)
        os.mkdir(os.path.join(prefix, "dosdevices"))
        os.symlink(os.path.join(os.path.abspath(shared), "drive_c"), os.path.join(prefix, "dosdevices", "c:"))
        os.symlink("/", os.path.join(prefix, "dosdevices", "z:"))
        with open(os.path.join(prefix, {"user": "user.reg", "machine": "system.reg"}[hive]), "a") as registry:
            registry.write(f'\n[{POLICY_KEY}] 0\n"DisableCMD"=dword:{value:08x}\n')
        own = [f"WINEPREFIX={prefix}" if word.startswith("WINEPREFIX=") else word for word in emulator]
        try:
            yield own
        finally:
            # Without it, the server would outlive the folder by a few
            # seconds, and leave its socket's folder behind.
            with contextlib.suppress(OSError):
                subprocess.run([os.path.join(os.path.dirname(wine), "wineserver"), "-k"], check=False,
                               env=dict(os.environ, WINEPREFIX=prefix), stderr=subprocess.DEVNULL)


def pause_under_the_command_prompt_policy(hive, value, pause_text, command):
    # The command processor refuses /c where the policy's value is 1, and
    # runs it where it is 2. Wine's own cmd.exe heeds no policy, so the
    # pause text tells which pause the program chose.
    emulator, program = command[:-1], command[-1]
    with prefix_with_command_prompt_policy(emulator, hive, value) as own:
        with Console(own + [program]) as console:
            console.type(b"10\r")
            expect(console.shows("Program napravio: Dorvatin\n" + pause_text), "not the pause expected", console)
            expect_pause_ended_by_a_key(console, 0)


def windows_path(path):
    """The path as a Windows program names it: Wine's drive Z: is /."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def windows_exit_status(console):
    """The Windows exit status the reporter prints, once it prints it."""
    expect(console.shows("exit status 0x"), "no exit status reported", console)
    expect(console.exit_status() == 0, "the reporter did not end well", console)
    return int(re.search(r"exit status 0x([0-9A-F]{8})", visible(console.screen)).group(1), 16)


def status_of_a_read_ended_by_ctrl_c(emulator):
    """What this console gives a process that Ctrl-C ends as it reads, with
    no handler of its own: on Windows, and on Wine from 9 on, 0xC000013A;
    Wine 8 ends it with 0."""
    with Console(emulator + [os.environ["FIBONACCI_EXIT_STATUS_REPORTER"], "--reference"]) as console:
        expect(console.shows("reading: "), "the reference does not read", console)
        console.type(b"\x03")
        return windows_exit_status(console)


def ctrl_c_at_the_prompt_ends_the_program(command):
    # Ctrl-C at the prompt ends the program as the console ends it, with no
    # refusal and no pause. Where the console cuts the read short with no
    # bytes, as Windows' does and Wine's does not, the program must also
    # not take that for the end of its input.
    emulator, program = command[:-1], command[-1]
    expected = status_of_a_read_ended_by_ctrl_c(emulator)
    reporter = os.environ["FIBONACCI_EXIT_STATUS_REPORTER"]
    # Wine quotes the path, blanks and all, on the reporter's command line.
    with Console(emulator + [reporter, windows_path(program)]) as console:
        expect(console.shows(PROMPT), "no prompt", console)
        console.type(b"\x03")
        status = windows_exit_status(console)
        expect(status == expected, f"exit status 0x{status:08X}, not 0x{expected:08X}", console)
        for text in (REFUSAL, PAUSE_TEXT, OWN_PAUSE_TEXT):
            expect(text not in visible(console.screen), f"{text!r} after Ctrl-C", console)


def a_wrong_expectation_fails(command):
    # The control case: it must fail, or failures are getting lost on their
    # way to the test runner.
    with Console(command) as console:
        console.type(b"10\r")
        expect(console.shows("Program napravio: Dorvatin"), "no answer", console)
        expect("Broj iznosi:56" in visible(console.screen), "55 is not 56, as it should be", console)


CASES = {
    "typeahead": functools.partial(typeahead_does_not_answer_the_pause, PAUSE_TEXT),
    "bad_input": bad_input_shows_its_message_then_waits,
    "file_input": functools.partial(file_input_does_not_pause, b"10\r\n"),
    # As Windows PowerShell 5.1's Out-File -Encoding utf8 writes an answer:
    # a UTF-8 byte order mark first.
    "file_input_byte_order_mark": functools.partial(file_input_does_not_pause, b"\xef\xbb\xbf10\r\n"),
    "open_pipe_input": functools.partial(open_pipe_input_does_not_pause, b"10\r\n"),
    "open_pipe_input_byte_order_mark": functools.partial(open_pipe_input_does_not_pause, b"\xef\xbb\xbf10\r\n"),
    "redirected_output": functools.partial(redirected_output_keeps_the_pause_on_the_console, PAUSE_TEXT),
    "ctrl_c_at_the_prompt": ctrl_c_at_the_prompt_ends_the_program,
    # Where no cmd.exe can be started, the pause is the program's own.
    "no_command_processor_typeahead": where_the_command_processor_cannot_start(
        typeahead_does_not_answer_the_pause, OWN_PAUSE_TEXT),
    "no_command_processor_redirected_output": where_the_command_processor_cannot_start(
        redirected_output_keeps_the_pause_on_the_console, OWN_PAUSE_TEXT),
    "no_command_processor_bad_input": where_the_command_processor_cannot_start(own_pause_after_a_refusal_ends_its_line),
    # Where the command processor would refuse to pause, by the user's or
    # the machine's policy, the pause is the program's own too.
    "command_prompt_policy_user_1": functools.partial(pause_under_the_command_prompt_policy, "user", 1,
                                                      OWN_PAUSE_TEXT),
    "command_prompt_policy_machine_1": functools.partial(pause_under_the_command_prompt_policy, "machine", 1,
                                                         OWN_PAUSE_TEXT),
    "command_prompt_policy_user_2": functools.partial(pause_under_the_command_prompt_policy, "user", 2, PAUSE_TEXT),
    "autorun_skipped": pause_skips_the_autorun_command,
    "pause_in_the_system_folder": pause_starts_in_the_system_folder,
    "killed_at_the_pause": functools.partial(killed_at_the_pause_leaves_no_pause, ""),
    "killed_at_the_pause_output_redirected": functools.partial(killed_at_the_pause_leaves_no_pause, " > out.txt"),
    "planted_cmd_comspec_unset": functools.partial(pause_is_the_systems_command_processor, "set COMSPEC="),
    "planted_cmd_comspec_missing": functools.partial(pause_is_the_systems_command_processor,
                                                     r"set COMSPEC=C:\nowhere\cmd.exe"),
    "planted_cmd_path_empty": functools.partial(pause_is_the_systems_command_processor, "set COMSPEC=&& set PATH="),
    "control_wrong_expectation": a_wrong_expectation_fails,
}


def main(arguments):
    if arguments == ["--list"]:
        print("\n".join(CASES))
        return
    if len(arguments) < 2 or arguments[0] not in CASES:
        sys.exit(f"usage: wine_console_test.py {{{','.join(CASES)}}} PROGRAM [EMULATOR...]")
    case, program, emulator = arguments[0], arguments[1], arguments[2:]
    try:
        CASES[case](emulator + [program])
    except AssertionError as failure:
        sys.exit(f"{case}: {failure}")


if __name__ == "__main__":
    main(sys.argv[1:])
