#!/usr/bin/env python3
"""The console tools as a person uses them, over QEMU's serial console.

Boots OVMF with drivesec, the simulated storage driver and the unlock prompt
loaded as the platform loads them, then types at the UEFI Shell and at the
boot-time prompt: provision a drive, reset, unlock it at the prompt (after a
wrong password), set a user password and unlock with it after another reset,
skip it at the prompt and unlock it with drivesecctl, PSID-revert it; lock a
second drive out with wrong passwords at the prompt and unlock it after the
next reset. Bad input must get its message and send nothing to any drive
(the drive trace does not grow). No typed secret may appear on the console,
in the drive trace or in the variable store.

usage: console_test.py EFI_BUILD_DIR WORKDIR
"""
import os
import re
import sys
import time

import pexpect

build, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
here = os.path.dirname(os.path.abspath(__file__))
run_shell = os.path.join(here, '..', 'run-shell.sh')
trace = os.path.join(work, 'trace.log')

ADMIN = 'Adm1n-Secret-Pw'
ADMIN2 = 'Adm1n-Changed-Pw'
USER = 'Us3r-Secret-Pw'
WRONG = 'Not-The-Pw-Xy'
PSID = 'OPAL2-KIND1-PSID-000000000000001'
TOO_LONG = 'Q' * 33
SECRETS = [ADMIN, ADMIN2, USER, WRONG, PSID, TOO_LONG[:32]]
PROMPT = r'FS0:\\> '

failures = []


def check(ok, what):
    print(('PASS ' if ok else 'FAIL ') + what, flush=True)
    if not ok:
        failures.append(what)


child = pexpect.spawn('bash', [run_shell, build, work, '--fresh'], encoding='latin-1', timeout=120)
console = open(os.path.join(work, 'console.log'), 'w')
child.logfile_read = console


def type_text(text, enter=True):
    # The serial terminal takes keys one at a time, as a person types them.
    for c in text:
        child.send(c)
        time.sleep(0.03)
    if enter:
        child.send('\r')


def shell(command):
    type_text(command)


def wait_shell():
    child.expect('any other key')
    child.send(' ')
    child.expect(PROMPT)


def trace_lines():
    with open(trace, encoding='latin-1') as f:
        return sum(1 for _ in f)


def expect(pattern, what):
    try:
        child.expect(pattern)
        check(True, what)
        return True
    except (pexpect.TIMEOUT, pexpect.EOF):
        check(False, what + ' (console ended: ' + repr(child.before[-300:]) + ')')
        return False


def no_traffic(what, action):
    before = trace_lines()
    action()
    child.expect(PROMPT)
    check(trace_lines() == before, what + ': nothing reached a drive')


try:
    # First boot: the setup writes the load options and resets.
    expect('load options written', 'first boot writes the load options')
    expect('drivesec: no locked drive', 'at the next boot the prompt finds no locked drive')
    child.expect('going on to boot')
    # The shell's mapping table names drive 1's block device (between colour codes).
    skip = r'(?:\x1b\[[0-9;]*m|\s)*'
    child.expect(r'(BLK\d+):' + skip + r'Alias\(s\):' + skip + r'PciRoot\(0x0\)/Pci\(0x1F,0x2\)/Sata\(0x3,')
    drive1_blk = child.match.group(1)
    wait_shell()

    shell('drivesecctl list')
    child.expect(PROMPT)
    listed = child.before
    check(re.search(r'drive 1 \(kind 1 \(port\), Opal 2, PciRoot\(0x0\)/Pci\(0x1F,0x2\)/Sata\(0x3,0xFFFF,0x0\)\)',
                    listed) is not None, 'list names drive 1 with kind, SSC and device path')
    check('drive 2 (kind 2 (controller), Opalite, PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)/NVMe(' in listed,
          'list names drive 2')
    check('drive 3 (kind 3 (direct), Pyrite 2, PciRoot(0x0)/Pci(0x2,0x0)/Scsi(0x0,0x0))' in listed,
          'list names drive 3')
    check(listed.count('status 0x1 not provisioned') == 3 and listed.count('capabilities 0xA no password') == 3,
          'every drive is in its factory state')

    # Bad input: each gets its message, no drive hears of it.
    def unknown():
        shell('drivesecctl frobnicate 1')
        expect('Unknown command', 'unknown command')
    no_traffic('unknown command', unknown)
    shell('echo %lasterror%')
    # The shell shows an exit status without its error bit.
    expect(r'\n0x2\r', 'the shell holds EFI_INVALID_PARAMETER as the exit status of a bad line')
    child.expect(PROMPT)

    def no_such_drive():
        shell('drivesecctl unlock 7')
        expect('no drive with that number', 'a drive number that does not exist')
    no_traffic('drive 7', no_such_drive)

    def missing_number():
        shell('drivesecctl unlock')
        expect('Missing drive number', 'missing drive number')
    no_traffic('missing drive number', missing_number)

    def empty_password():
        shell('drivesecctl provision 1')
        child.expect('New administrator password: ')
        type_text('')
        expect('cannot be empty', 'an empty password')
    no_traffic('empty password', empty_password)

    def too_long():
        shell('drivesecctl unlock 1')
        child.expect('Administrator password: ')
        type_text(TOO_LONG, enter=False)
        expect(re.escape('*' * 32 + ' (at most 32 characters)'), 'the 33rd character is refused as it is typed')
        type_text('')
        expect('at most 32 characters; this one was longer', 'a 33-character password is not sent')
    no_traffic('33 characters', too_long)

    def ctrl_c():
        shell('drivesecctl provision 1')
        child.expect('New administrator password: ')
        type_text('abc', enter=False)
        child.send('\x03')
        expect('Cancelled', 'Ctrl-C at a password prompt cancels')
    no_traffic('Ctrl-C', ctrl_c)

    def escape():
        shell('drivesecctl unlock --user 1')
        child.expect('User password: ')
        type_text('abc', enter=False)
        child.send('\x1b')
        expect('Cancelled', 'Esc at a password prompt cancels')
    no_traffic('Esc', escape)

    def differ():
        shell('drivesecctl provision 1')
        child.expect('New administrator password: ')
        type_text(ADMIN)
        child.expect('Type it again: ')
        type_text(ADMIN + 'x')
        expect('The two passwords differ', 'new passwords that differ')
    no_traffic('passwords that differ', differ)

    def short_psid():
        shell('drivesecctl psid-revert 1')
        child.expect('Type yes to go on: ')
        type_text('yes')
        child.expect('PSID')
        type_text(PSID[:31])
        expect('exactly 32 characters', 'a PSID of the wrong length')
    no_traffic('short PSID', short_psid)

    def password_on_line():
        shell('drivesecctl unlock 1 ' + WRONG)
        expect('never given on the command line', 'a password on the command line is refused')
    no_traffic('password on the command line', password_on_line)

    # Provision drive 1; after a reset the prompt asks for it, and only for it.
    shell('drivesecctl provision 1')
    child.expect('New administrator password: ')
    type_text(ADMIN)
    child.expect('Type it again: ')
    type_text(ADMIN)
    expect('The drive is provisioned', 'provision drive 1')
    child.expect(PROMPT)
    shell('reset')
    expect(r'drivesec: drive 1 \(kind 1 \(port\), Opal 2, PciRoot\(0x0\)/Pci\(0x1F,0x2\)/Sata\(0x3,0xFFFF,0x0\)\) '
           r'is locked\.', 'after a reset the prompt names the locked drive')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('a')
    child.expect('Administrator password: ')
    type_text(WRONG)
    expect('The drive refused the password', 'a wrong password gets the refusal')
    expect('Type the password again, or press Esc', 'and the way to retry')
    child.expect('Administrator password: ')
    type_text(ADMIN)
    expect('The drive is unlocked', 'the right password unlocks')
    child.expect('going on to boot')
    check('drive 2' not in child.before and 'drive 3' not in child.before, 'the prompt asked for drive 1 only')
    wait_shell()
    shell('drivesecctl status 1')
    expect('status 0x3 unlocked', 'status shows drive 1 unlocked')
    child.expect(PROMPT)

    # A user password, and the user unlocks after the next reset.
    shell('drivesecctl set-password --user 1')
    child.expect('Administrator password: ')
    type_text(ADMIN)
    child.expect('New user password: ')
    type_text(USER)
    child.expect('Type it again: ')
    type_text(USER)
    expect('The password is set', 'set a user password')
    child.expect(PROMPT)

    # Ctrl-C at the prompt skips the drive (so does Esc, but OVMF also takes
    # Esc during boot as its own key for the setup menu): the drive stays
    # locked, and drivesecctl unlocks it.
    shell('reset')
    child.expect('drive 1 .* is locked')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('\x03')
    expect('skipped', 'Ctrl-C at the prompt skips the drive')
    child.expect('going on to boot')
    wait_shell()
    shell('drivesecctl status 1')
    expect('status 0x7 locked', 'the skipped drive is still locked')
    child.expect(PROMPT)
    shell('dblk ' + drive1_blk + ' 0 1')
    child.expect(PROMPT)
    check('Read file error' in child.before and '000001F0:' not in child.before,
          'Block I/O refuses to read the locked drive')
    shell('drivesecctl unlock --user 1')
    child.expect('User password: ')
    type_text(USER)
    expect('The drive is unlocked', 'drivesecctl unlocks with the user password')
    child.expect(PROMPT)
    shell('dblk ' + drive1_blk + ' 0 1')
    child.expect(PROMPT)
    check('000001F0:' in child.before and 'error' not in child.before,
          'Block I/O reads the unlocked drive')

    shell('reset')
    child.expect('drive 1 .* is locked')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('u')
    child.expect('User password: ')
    type_text(USER)
    expect('The drive is unlocked', 'the user password unlocks after a reset')
    child.expect('going on to boot')
    wait_shell()

    shell('drivesecctl help')
    expect('psid-revert DRIVE', 'help lists the commands')
    child.expect(PROMPT)

    # A new administrator password: the old one is refused from now on.
    shell('drivesecctl set-password --admin 1')
    child.expect('Administrator password: ')
    type_text(ADMIN)
    child.expect('New administrator password: ')
    type_text(ADMIN2)
    child.expect('Type it again: ')
    type_text(ADMIN2)
    expect('The password is set', 'change the administrator password')
    child.expect(PROMPT)
    shell('drivesecctl unlock 1')
    child.expect('Administrator password: ')
    type_text(ADMIN)
    expect('The drive refused the password', 'the old administrator password is refused')
    expect('Run the command again', 'drivesecctl says how to retry')
    child.expect(PROMPT)
    shell('drivesecctl unlock 1')
    child.expect('Administrator password: ')
    type_text(ADMIN2)
    expect('The drive is unlocked', 'the new administrator password is taken')
    child.expect(PROMPT)
    shell('drivesecctl disable --user 1')
    child.expect('Administrator password: ')
    type_text(ADMIN2)
    expect('the password is removed', 'disable --user removes the user password')
    child.expect(PROMPT)
    shell('drivesecctl status 1')
    expect('no user password', 'the capabilities show no user password')
    child.expect(PROMPT)

    # PSID revert, confirmed, returns the drive to its factory state.
    shell('drivesecctl psid-revert 1')
    expect('every byte on it is lost', 'psid-revert warns that it erases')
    child.expect('Type yes to go on: ')
    type_text('yes')
    child.expect('PSID')
    type_text(PSID)
    expect('back in its factory state', 'psid-revert with the printed PSID')
    child.expect(PROMPT)
    shell('drivesecctl status 1')
    expect('not provisioned', 'drive 1 is back in its factory state')
    child.expect(PROMPT)
    shell('drivesecctl block-sid 1')
    expect('SID authentication is blocked', 'block-sid')
    child.expect(PROMPT)
    shell('drivesecctl status 1')
    expect('not provisioned \\(no password set\\), SID blocked', 'status shows SID blocked')
    child.expect(PROMPT)

    # Drive 3: too many wrong passwords at the prompt lock the administrator
    # out until a power cycle, which the next reset is.
    shell('drivesecctl provision 3')
    child.expect('New administrator password: ')
    type_text(ADMIN)
    child.expect('Type it again: ')
    type_text(ADMIN)
    expect('The drive is provisioned', 'provision drive 3')
    child.expect(PROMPT)
    shell('reset')
    expect(r'drivesec: drive 3 \(kind 3 \(direct\), Pyrite 2', 'the prompt names drive 3')
    check('drive 1 (' not in child.before, 'the reverted drive 1 is not asked for')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('\r')
    for attempt in range(5):
        child.expect('Administrator password: ')
        type_text(WRONG)
        child.expect('The drive refused the password')
    child.expect('Administrator password: ')
    type_text(ADMIN)
    expect('locked this password out after too many wrong tries.*power-cycled',
           'after five wrong passwords even the right one meets the lock-out, explained')
    expect('Drive skipped: it stays locked', 'the locked-out drive is skipped')
    child.expect('going on to boot')
    wait_shell()
    shell('reset')
    child.expect('drive 3 .* is locked')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('a')
    child.expect('Administrator password: ')
    type_text(ADMIN)
    expect('The drive is unlocked', 'after the power cycle the right password unlocks drive 3')
    child.expect('going on to boot')
    wait_shell()
finally:
    child.terminate(force=True)
    console.close()

with open(os.path.join(work, 'console.log'), encoding='latin-1') as f:
    shown = f.read()
with open(trace, encoding='latin-1') as f:
    traced = f.read()
with open(os.path.join(work, 'vars.fd'), 'rb') as f:
    stored = f.read()
for secret in SECRETS:
    forms = [secret, secret[::-1]]
    check(not any(s in shown for s in forms), 'the console never shows ' + secret[:4] + '...')
    check(not any(s in traced for s in forms), 'the drive trace never holds ' + secret[:4] + '...')
    wide = [s.encode('utf-16-le') for s in forms] + [s.encode() for s in forms]
    check(not any(w in stored for w in wide), 'the variable store never holds ' + secret[:4] + '...')

print('console test: %d failed' % len(failures))
sys.exit(1 if failures else 0)
