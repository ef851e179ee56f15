#!/usr/bin/env python3
"""The console tools as a person meets them, over QEMU's serial console.

Boots OVMF with drivesec, the simulated storage driver and the unlock prompt
loaded as the platform loads them, then types at the UEFI Shell and at the
boot-time prompt, the wrong things too: what each outcome says must name its
cause, what the drive's state already rules out must ask for no secret, bad
input and wrong confirmations must reach no drive operation, and every
outcome must have its own exit status. Then the prompt after refusals and
lock-outs, a damaged drive state that must be reported and kept, and the
setup that must keep the platform's own load options. No typed secret may
appear on the screen (read with the terminal's escape codes taken out), in
the drive trace or in the variable store.

usage: console_test.py EFI_BUILD_DIR WORKDIR
"""
import os
import re
import sys

import pexpect

sys.dont_write_bytecode = True  # leave the source tree as it was
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import PROMPT, Checks, ConsoleSession, screen_text  # noqa: E402

build, work = sys.argv[1], sys.argv[2]

ADMIN = 'Adm1n-Secret-Pw'
ADMIN2 = 'Adm1n-Changed-Pw'
USER = 'Us3r-Secret-Pw'
WRONG = 'Not-The-Pw-Xy'
DRIVE2 = 'Dr2-Pw-Xyz'
PSID = 'OPAL2-KIND1-PSID-000000000000001'
# Typed on the command line, where the shell echoes it: the scan of the
# screen must find it, which shows that the scan can fail.
ECHOED = 'Echoed-On-Line-Pw'
SECRETS = [ADMIN, ADMIN2, USER, WRONG, DRIVE2, DRIVE2 + 'A' * 22, PSID]
STATE_GUID = '5D3B7C20-8E41-4F6A-9B0D-27C461E35A18'

# drivesecctl's exit statuses, as the shell's %lasterror% shows them.
EXIT = {'ok': 0x0, 'bad line': 0x2, 'bad entry': 0x4, 'not provisioned': 0x6, 'sid blocked': 0x8,
        'no drive': 0xE, 'refused': 0xF, 'no user': 0x13, 'owned': 0x14, 'cancelled': 0x15}

check = Checks()
failures = check.failures


s = ConsoleSession(build, work, ['--fresh'])
child = s.child


def expect(pattern, what, timeout=-1):
    try:
        child.expect(pattern, timeout=timeout)
        check(True, what)
        return True
    except (pexpect.TIMEOUT, pexpect.EOF):
        check(False, what + ' (console ended: ' + repr(screen_text(child.before)[-300:]) + ')')
        return False


def operations(lines):
    """Trace lines of anything sent to a drive; reading its state is not one."""
    return [l for l in lines if '->' in l or 'IF-SEND' in l]


def exits(name, what):
    status = s.last_error()
    check(status == EXIT[name], '%s: exit status 0x%X (%s)' % (what, status if status is not None else -1, name))


def no_operation(what, action):
    before = len(s.trace_lines())
    action()
    child.expect(PROMPT)
    sent = operations(s.trace_lines()[before:])
    check(not sent, what + ': no operation reached a drive' + ('' if not sent else ': ' + sent[0].strip()))


def asks_nothing(command, phrase, what, status):
    """A command whose drive state rules it out: the cause, and no secret asked for."""
    def run():
        s.shell(command)
    before = len(s.trace_lines())
    run()
    child.expect(PROMPT)
    out = screen_text(child.before)
    check(phrase in out, what + ': says "' + phrase + '"')
    check('password:' not in out.lower() and 'psid' not in out.lower(), what + ': asks for no secret')
    check(not operations(s.trace_lines()[before:]), what + ': no operation reached a drive')
    exits(status, what)


def new_password(command, password, what):
    s.shell(command)
    child.expect('New [a-z]+ password: ')
    s.send_keys(password)
    child.expect('Type it again: ')
    s.send_keys(password)
    return expect('The [a-z ]*(password is set|password is changed|is provisioned)', what)


def boot_prompt_done():
    child.expect('going on to boot', timeout=180)


try:
    # First boot: the setup writes the load options and resets.
    expect('load options written', 'first boot writes the load options', timeout=180)
    expect('drivesec: no locked drive', 'at the next boot the prompt finds no locked drive', timeout=180)
    child.expect('going on to boot')
    # The shell's mapping table names drive 1's block device (between colour codes).
    skip = r'(?:\x1b\[[0-9;]*m|\s)*'
    child.expect(r'(BLK\d+):' + skip + r'Alias\(s\):' + skip + r'PciRoot\(0x0\)/Pci\(0x1F,0x2\)/Sata\(0x3,')
    drive1_blk = child.match.group(1)
    # The start-up countdown runs out by itself; the first key typed at the
    # first prompt must arrive (an upper-case command too).
    child.expect('any other key')
    child.expect(PROMPT)
    listed = s.run('drivesecctl LIST')
    check(listed.startswith('drivesecctl LIST\n'), 'the first key typed at the first prompt arrives')
    check(re.search(r'drive 1 \(kind 1 \(port\), Opal 2, PciRoot\(0x0\)/Pci\(0x1F,0x2\)/Sata\(0x3,0xFFFF,0x0\)\)',
                    listed) is not None, 'LIST (any case) names drive 1 with kind, SSC and device path')
    check('drive 2 (kind 2 (controller), Opalite, PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)/NVMe(' in listed,
          'list names drive 2')
    check('drive 3 (kind 3 (direct), Pyrite 2, PciRoot(0x0)/Pci(0x2,0x0)/Scsi(0x0,0x0))' in listed,
          'list names drive 3')
    check(listed.count('status 0x1 not provisioned') == 3 and listed.count('capabilities 0xA no password') == 3,
          'every drive is in its factory state')

    for asked in ('-h', '--help', 'HELP', 'unlock -h'):
        check('usage: drivesecctl' in s.run('drivesecctl ' + asked), '"drivesecctl %s" shows the usage' % asked)
    exits('ok', 'help')

    # Bad input: each gets its message and its exit status, no drive hears of it.
    def unknown():
        s.shell('drivesecctl frobnicate 1')
        expect('Unknown command', 'unknown command')
    no_operation('unknown command', unknown)
    exits('bad line', 'a bad command line')

    def no_such_drive():
        s.shell('drivesecctl unlock 7')
        expect('no drive with that number', 'a drive number that does not exist')
    no_operation('drive 7', no_such_drive)
    exits('no drive', 'no such drive')

    def password_on_line():
        s.shell('drivesecctl unlock 1 ' + ECHOED)
        expect('never given on the command line', 'a password on the command line is refused')
    no_operation('password on the command line', password_on_line)

    # What a factory drive's state rules out asks for no password.
    asks_nothing('drivesecctl unlock 1', 'not provisioned', 'unlock on a factory drive', 'not provisioned')
    asks_nothing('drivesecctl set-password --admin 1', 'not provisioned', 'set-password on a factory drive',
                 'not provisioned')
    asks_nothing('drivesecctl disable --user 1', 'not provisioned', 'disable on a factory drive', 'not provisioned')

    def empty_password():
        s.shell('drivesecctl provision 1')
        child.expect('New administrator password: ')
        s.send_keys('')
        expect('cannot be empty', 'an empty password')
    no_operation('empty password', empty_password)
    exits('bad entry', 'an empty password')

    def ctrl_c():
        s.shell('drivesecctl provision 1')
        child.expect('New administrator password: ')
        s.send_keys('abc', enter=False)
        child.send('\x03')
        expect('Cancelled', 'Ctrl-C at a password prompt cancels')
    no_operation('Ctrl-C', ctrl_c)
    exits('cancelled', 'Ctrl-C')

    def escape():
        s.shell('drivesecctl provision 1')
        child.expect('New administrator password: ')
        s.send_keys('abc', enter=False)
        child.send('\x1b')
        expect('Cancelled', 'Esc at a password prompt cancels')
    no_operation('Esc', escape)

    def differ():
        s.shell('drivesecctl provision 1')
        child.expect('New administrator password: ')
        s.send_keys(ADMIN)
        child.expect('Type it again: ')
        s.send_keys(ADMIN + 'x')
        expect('The two passwords differ', 'new passwords that differ')
    no_operation('passwords that differ', differ)

    def confirm_psid(answer):
        def run():
            s.shell('drivesecctl psid-revert 1')
            child.expect('Type yes to go on: ')
            s.send_keys(answer)
            expect('Cancelled', 'psid-revert answered "%s" is cancelled' % answer)
        return run
    for answer in ('no', 'yess'):
        no_operation('psid-revert answered "%s"' % answer, confirm_psid(answer))
    exits('cancelled', 'a wrong confirmation')

    def short_psid():
        s.shell('drivesecctl psid-revert 1')
        child.expect('Type yes to go on: ')
        s.send_keys('YES')
        child.expect('PSID')
        s.send_keys(PSID[:31])
        expect('exactly 32 characters', 'after "YES" (any case goes), a PSID of the wrong length')
    no_operation('short PSID', short_psid)

    # Drive 2, typed as at a real terminal: a character outside ASCII is
    # refused as it is typed; DEL and Ctrl-H erase, also past the 32nd key.
    s.shell('drivesecctl provision 2')
    child.expect('New administrator password: ')
    s.send_keys('Dr2-\xc3\xa9', enter=False)  # an e with an acute accent, in UTF-8
    expect(re.escape('(only printable ASCII characters are taken: that key was not)'),
           'a character outside ASCII is refused at the keystroke')
    child.expect('New administrator password: \\*\\*\\*\\*')
    s.send_keys('Pw-Xyq\x7fz')
    child.expect('Type it again: ')
    s.send_keys(DRIVE2 + 'A' * 22 + 'BC', enter=False)
    expect(re.escape('(at most 32 characters: that key was not taken)'), 'the 33rd key is refused')
    s.send_keys('\x08' * 11 + '\x7f' * 11)
    expect('provisioned and locked now: its data cannot be read until it is unlocked',
           'after provisioning: the drive is locked now')
    expect('"drivesecctl unlock" with this drive', 'and how to unlock it')
    child.expect(PROMPT)
    check('status 0x7 locked' in s.run('drivesecctl status 2'), 'status shows drive 2 locked right away')
    s.shell('drivesecctl unlock 2')
    child.expect('Administrator password: ')
    s.send_keys(DRIVE2)
    expect('The drive is unlocked', 'the password as edited (DEL, Ctrl-H, refused keys) unlocks drive 2')
    child.expect(PROMPT)

    asks_nothing('drivesecctl provision 2', 'already provisioned', 'provision on a provisioned drive', 'owned')
    asks_nothing('drivesecctl block-sid 2', 'The drive is owned', 'block-sid on a provisioned drive', 'owned')
    asks_nothing('drivesecctl unlock --user 2', 'has no user password', 'unlock --user without a user password',
                 'no user')
    s.shell('drivesecctl set-password --user 2')
    expect('\nAdministrator password: ', 'set-password --user without a user password asks for the administrator\'s')
    child.send('\x03')
    child.expect(PROMPT)

    # Block SID on a factory drive, then provisioning it names the block.
    s.shell('drivesecctl block-sid 3')
    expect('SID authentication is blocked until the next power cycle', 'block-sid on a factory drive')
    child.expect(PROMPT)
    asks_nothing('drivesecctl provision 3', 'SID authentication is blocked', 'provision after block-sid',
                 'sid blocked')
    asks_nothing('drivesecctl block-sid 3', 'already blocked', 'block-sid twice', 'sid blocked')

    # Drive 1: administrator and user passwords; drive 3 after the power
    # cycle that lifts Block SID.
    new_password('drivesecctl provision 1', ADMIN, 'provision drive 1')
    child.expect(PROMPT)
    s.shell('drivesecctl set-password --user 1')
    child.expect('Administrator password: ')
    s.send_keys(ADMIN)
    child.expect('New user password: ')
    s.send_keys(USER)
    child.expect('Type it again: ')
    s.send_keys(USER)
    expect('The user password is set', 'set a user password')
    child.expect(PROMPT)
    s.shell('drivesecctl set-password --user 1')
    expect('Current user password or administrator password: ', 'with a user password set, either is asked for')
    child.send('\x03')
    child.expect(PROMPT)

    # At the prompt: the user locked out, the administrator still unlocks.
    s.shell('reset')
    expect(r'drivesec: drive 1 \(kind 1 \(port\), Opal 2, PciRoot\(0x0\)/Pci\(0x1F,0x2\)/Sata\(0x3,0xFFFF,0x0\)\) '
           r'is locked\.', 'after a reset the prompt names the locked drive', timeout=180)
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser \((.*?)\)\? ')
    check('Esc' not in child.match.group(1), 'the prompt names no Esc key: ' + child.match.group(1))
    child.send('u')
    for attempt in range(5):
        child.expect('User password: ')
        s.send_keys(WRONG)
        child.expect('refused the user password')
        child.expect(r'Unlock as \[a\]dministrator or \[u\]ser \(Enter: user')
        child.send('\r')
    child.expect('User password: ')
    s.send_keys(USER)
    expect('locked the user password out.*administrator password may still unlock it',
           'after five wrong user passwords the lock-out is explained, with the way on')
    expect(r'Unlock as \[a\]dministrator \(Enter\) or Ctrl-C', 'the prompt offers the administrator only')
    child.send('\r')
    child.expect('Administrator password: ')
    s.send_keys(WRONG)
    expect('refused the administrator password', 'a wrong administrator password')
    child.expect(r'Unlock as \[a\]dministrator \(Enter\)')
    child.send('\r')
    child.expect('Administrator password: ')
    s.send_keys(ADMIN)
    expect('The drive is unlocked', 'the administrator unlocks the drive whose user is locked out')
    # Drive 2 is locked too: skipped with Ctrl-C.
    child.expect(r'drive 2 .* is locked')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('\x03')
    expect('Drive skipped: it stays locked', 'Ctrl-C skips a drive')
    boot_prompt_done()
    check('drive 3' not in s.before(), 'the prompt asks for the locked drives only')
    s.wait_shell()
    check('status 0x3 unlocked' in s.run('drivesecctl status 1'), 'status shows drive 1 unlocked')

    # Drive 3: provisioned now that the power cycle lifted Block SID.
    new_password('drivesecctl provision 3', ADMIN, 'provision drive 3 after the power cycle')
    child.expect(PROMPT)

    # Change drive 1's administrator password: the old one is refused.
    s.shell('drivesecctl set-password --admin 1')
    child.expect('Administrator password: ')
    s.send_keys(ADMIN)
    child.expect('New administrator password: ')
    s.send_keys(ADMIN2)
    child.expect('Type it again: ')
    s.send_keys(ADMIN2)
    expect('administrator password is changed', 'change the administrator password')
    child.expect(PROMPT)
    s.shell('drivesecctl unlock 1')
    child.expect('Administrator password: ')
    s.send_keys(ADMIN)
    expect('refused the administrator password', 'the old administrator password is refused')
    expect('Run the command again', 'drivesecctl says how to retry')
    child.expect(PROMPT)
    exits('refused', 'a refused password')

    # The damaged state of a provisioned drive: drive 2's variable cut to
    # five bytes must be reported, kept, and leave the drive out.
    s.run('setvar SimDrive2 -guid %s -nv -bs =0102030405' % STATE_GUID)

    # At the next prompt: drive 3 has no user password; its administrator
    # is locked out after five wrong tries, and Ctrl-C skips it.
    s.shell('reset')
    expect(r'drive 2: its saved state, variable SimDrive2, cannot be trusted: its size is wrong',
           'the damaged state is reported on the console', timeout=180)
    expect(r'setvar SimDrive2 -guid %s -nv -bs ="factory"' % STATE_GUID, 'with the explicit way to reset it')
    child.expect(r'drive 1 .* is locked')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('\x03')
    # With drive 2 left out, the Pyrite drive is the second drive there is.
    expect(r'drivesec: drive 2 \(kind 3 \(direct\), Pyrite 2.* is locked', 'the drives are numbered as they are now')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('u')
    child.expect('User password: ')
    s.send_keys(WRONG)
    expect('or the drive has no user password. The administrator password also unlocks it',
           'a refused user names the missing user password as a cause')
    for attempt in range(5):
        child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
        child.send('a')
        child.expect('Administrator password: ')
        s.send_keys(WRONG)
        child.expect('refused the administrator password')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('a')
    child.expect('Administrator password: ')
    s.send_keys(ADMIN)
    expect('locked the administrator password out.*power-cycled', 'the administrator lock-out is explained')
    expect(r'Unlock as \[u\]ser \(Enter\) or Ctrl-C', 'the prompt offers the user only')
    child.send('\x03')
    expect('Drive skipped: it stays locked', 'the locked-out drive is skipped')
    boot_prompt_done()
    child.expect(r'(BLK\d+):' + skip + r'Alias\(s\):' + skip + r'PciRoot\(0x0\)/Pci\(0x1F,0x2\)/Sata\(0x3,')
    drive1_blk = child.match.group(1)  # the map changed with drive 2 gone
    s.wait_shell()
    listed = s.run('drivesecctl list')
    check('Opalite' not in listed, 'the drive whose state cannot be trusted is left out')
    stored = s.run('dmpstore SimDrive2 -guid ' + STATE_GUID)
    check(re.search(r'DataSize = 0x0*5\b', stored) is not None, 'the damaged copy is kept as it was')

    # Skipped drive 1: Block I/O refuses it until drivesecctl unlocks it.
    s.shell('dblk ' + drive1_blk + ' 0 1')
    child.expect(PROMPT)
    check('Read file error' in child.before and '000001F0:' not in child.before,
          'Block I/O refuses to read the locked drive')
    s.shell('drivesecctl unlock --user 1')
    child.expect('User password: ')
    s.send_keys(USER)
    expect('The drive is unlocked', 'drivesecctl unlocks with the user password after the power cycle')
    child.expect(PROMPT)
    check('000001F0:' in s.run('dblk ' + drive1_blk + ' 0 1'), 'Block I/O reads the unlocked drive')
    s.shell('drivesecctl disable --user 1')
    child.expect('Administrator password: ')
    s.send_keys(ADMIN2)
    expect('The user password is removed; the administrator password stays', 'disable --user')
    child.expect(PROMPT)
    check('no user password' in s.run('drivesecctl status 1'), 'the capabilities show no user password')

    # Disable drive 1 after wrong confirmations, then PSID-revert it.
    for answer in ('no', 'yess'):
        def disable_answer():
            s.shell('drivesecctl disable 1')
            child.expect('Type yes to go on: ')
            s.send_keys(answer)
            expect('Cancelled', 'disable answered "%s" is cancelled' % answer)
        no_operation('disable answered "%s"' % answer, disable_answer)
    s.shell('drivesecctl disable 1')
    child.expect('Type yes to go on: ')
    s.send_keys('Yes')
    child.expect('Administrator password: ')
    s.send_keys(ADMIN2)
    expect('reverted to its factory state: every password is removed and all its data is erased',
           'disable (a revert) says the data is gone')
    child.expect(PROMPT)
    s.shell('drivesecctl psid-revert 1')
    expect('every byte on it is lost', 'psid-revert warns that it erases')
    child.expect('Type yes to go on: ')
    s.send_keys('yes')
    child.expect('PSID')
    s.send_keys(PSID)
    expect('back in its factory state', 'psid-revert with the printed PSID')
    child.expect(PROMPT)

    # The setup keeps a load option of the platform's own, and takes out
    # only what it added.
    check('load options in place' in s.run(r'\EFI\drivesec\dssetup.efi'), 'the setup run again changes nothing')
    check('removed' in s.run(r'\EFI\drivesec\dssetup.efi -remove'), 'the setup removes its own options')
    s.run(r'bcfg driver add 0 fs0:\drivesecctl.efi "platform driver"')
    s.run('setvar SimDrive2 -guid %s -nv -bs ="factory"' % STATE_GUID)
    s.shell(r'\EFI\drivesec\dssetup.efi')
    expect('load options written', 'the setup adds its options beside the platform\'s')
    expect('held "factory": the drive starts again in its factory state, as asked',
           'writing "factory" resets the drive, and the console says so', timeout=180)
    child.expect(r'drive 3 \(kind 3 \(direct\), Pyrite 2.* is locked')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('\x03')
    boot_prompt_done()
    s.wait_shell()
    dump = s.run('bcfg driver dump')
    check('platform driver' in dump and 'drivesec simulated storage' in dump and re.search(r'drivesec\s*\n', dump),
          'DriverOrder holds the platform\'s option and both of ours')
    check(dump.find('platform driver') < dump.find('drivesec simulated storage'),
          'ours come after the platform\'s')
    check('status 0x1 not provisioned' in s.run('drivesecctl status 2'), 'the reset drive 2 is a factory drive')
    s.run(r'\EFI\drivesec\dssetup.efi -remove')
    dump = s.run('bcfg driver dump')
    check('platform driver' in dump and 'drivesec' not in dump.replace('drivesecctl', ''),
          'removal leaves the platform\'s option alone')
finally:
    s.close()

shown = s.screen()
with open(s.trace, encoding='latin-1') as f:
    traced = f.read()
with open(os.path.join(work, 'vars.fd'), 'rb') as f:
    stored = f.read()
# The scan reads the screen as a person does; the password typed on the
# command line is there, so the scan does see echoed characters.
check(ECHOED in shown, 'the scan of the screen finds the password typed on the command line')
for secret in SECRETS:
    forms = [secret, secret[::-1]]
    check(not any(f in shown for f in forms), 'the screen never shows ' + secret[:4] + '...')
    check(not any(f in traced for f in forms), 'the drive trace never holds ' + secret[:4] + '...')
    wide = [f.encode('utf-16-le') for f in forms] + [f.encode() for f in forms]
    check(not any(w in stored for w in wide), 'the variable store never holds ' + secret[:4] + '...')

print('console test: %d failed' % len(failures))
sys.exit(1 if failures else 0)
