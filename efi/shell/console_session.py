"""A person at OVMF's serial console, for tests that drive the UEFI Shell.

Boots efi/run-shell.sh under pexpect and offers what a test needs: typing
one key at a time, waiting for the shell, and the screen as a person reads
it (the terminal's escape codes taken out). Another test imports it:

    from console_session import ConsoleSession
    s = ConsoleSession(efi_build, workdir, ['--fresh'])
    s.wait_shell()
    s.shell('drivesecctl list')
"""
import os
import re
import time

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_SHELL = os.path.join(HERE, '..', 'run-shell.sh')
PROMPT = r'FS0:\\> '
# CSI sequences (colours, cursor moves, modes) and the two-byte escapes the
# firmware's terminal writes.
ESCAPES = re.compile(r'\x1b\[[0-9;?=]*[A-Za-z]|\x1b[()][0-9A-Za-z]|\x1b[=>78cDEHM]')


def screen_text(raw):
    """What a person reads: escape codes out, carriage returns as line ends."""
    text = ESCAPES.sub('', raw)
    return re.sub(r'\r+\n', '\n', text).replace('\r', '\n')


class Checks:
    """One PASS or FAIL line per check on the test's output, and the failures
    the test exits with."""

    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        print(('PASS ' if ok else 'FAIL ') + what, flush=True)
        if not ok:
            self.failures.append(what)
        return ok


class ConsoleSession:
    # The serial terminal takes keys one at a time, as a person types them;
    # under emulation a key sent sooner may be lost.
    KEY_DELAY = 0.02

    def __init__(self, efi_build, work, options=(), timeout=120):
        os.makedirs(work, exist_ok=True)
        self.work = work
        self.trace = os.path.join(work, 'trace.log')
        self.log_path = os.path.join(work, 'console.log')
        self.log = open(self.log_path, 'w', encoding='latin-1')
        self.child = pexpect.spawn('bash', [RUN_SHELL, efi_build, work] + list(options), encoding='latin-1',
                                   timeout=timeout)
        self.child.logfile_read = self.log

    def close(self):
        self.child.terminate(force=True)
        self.log.close()

    def send_keys(self, text, enter=True, delay=None):
        for c in text:
            self.child.send(c)
            time.sleep(self.KEY_DELAY if delay is None else delay)
        if enter:
            self.child.send('\r')

    def shell(self, command):
        self.send_keys(command)

    def expect(self, pattern, timeout=-1):
        return self.child.expect(pattern, timeout=timeout)

    def before(self):
        """The screen text between the last two matches."""
        return screen_text(self.child.before)

    def wait_shell(self):
        """Through the shell's start-up countdown to its first prompt."""
        self.child.expect('any other key')
        self.child.send(' ')
        self.child.expect(PROMPT)

    def run(self, command):
        """Types a command and returns the screen text it produced."""
        self.shell(command)
        self.child.expect(PROMPT)
        return screen_text(self.child.before)

    def last_error(self):
        """The exit status of the last command, as the shell keeps it."""
        out = self.run('echo %lasterror%')
        found = re.findall(r'^(0x[0-9A-Fa-f]+)\s*$', out, re.M)
        return int(found[-1], 16) if found else None

    def trace_lines(self):
        with open(self.trace, encoding='latin-1') as f:
            return f.readlines()

    def screen(self):
        """Everything the console showed so far, as a person read it."""
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, encoding='latin-1') as f:
            return screen_text(f.read())
