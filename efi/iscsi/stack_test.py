#!/usr/bin/env python3
"""drivesec on Debian's unmodified OVMF, through the firmware's own SCSI stack,
against the iSCSI self-encrypting disk: injected link faults, and the cost of
the unlock.

Every boot is a new start of QEMU and of the target (a power cycle of the
disk, whose state the target keeps beside its image). The disk starts
provisioned (locked). drivesec, the storage bridge and the unlock prompt are
load options, written once by the stock
firmware's setup image from the boot disk's startup.nsh; the prompt runs
before the boot options, then the boot goes on to the shell.

faults: under each fault the target is told of just before the password is
  entered (an answer held back past the command's timeout, the connection
  dropped in the middle of a command, CHECK CONDITION NOT READY), the unlock
  returns an error within the driver's command timeout, the person is told
  and the boot goes on with the disk locked and unreadable; the next boot,
  whose first security command meets a UNIT ATTENTION (as after a reset),
  unlocks it and reads its file: nothing was left half-done.
cost: the same machine booted with the locked disk (unlocked at the prompt,
  its file read by the shell) and without it, in one run: the time from
  power-on to the file read against the time to the same point without the
  disk, and the security commands of the unlock as the target counted them.

usage: stack_test.py faults|cost EFI_BUILD_DIR HOST_TOOLS_DIR WORKDIR
"""
import os
import re
import shutil
import subprocess
import sys
import time

import pexpect

sys.dont_write_bytecode = True  # leave the source tree as it was
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'shell'))
from console_session import Checks, screen_text  # noqa: E402

mode, build, tools, work = sys.argv[1:5]
here = os.path.dirname(os.path.abspath(__file__))
run_iscsi = os.path.join(here, 'run-iscsi.sh')
ADMIN = 'Stack-Test-Admin-1'
DRIVER_TIMEOUT = 16.0   # the driver's per-command timeout for a slow transport
ISCSI_TIMEOUT = 10      # QEMU's initiator gives up on a command after this
FILE_LINE = 'drivesec iscsi sed: the data is readable'

check = Checks()
failures = check.failures


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
sed = os.path.join(work, 'sed.img')
subprocess.run([os.path.join(here, 'make-sed-image.sh'), sed, '32'], check=True)
subprocess.run([os.path.join(tools, 'sedstate'), sed + '.state', 'provision'], input=ADMIN + '\n', text=True,
               check=True, stdout=subprocess.DEVNULL)
boot = os.path.join(work, 'boot.img')
with open(os.path.join(work, 'startup.nsh'), 'w') as f:
    f.write('@echo -off\r\nfs0:\r\n\\EFI\\drivesec\\stocksetup.efi\r\necho startup-done\r\n')
subprocess.run(['truncate', '-s', '16M', boot], check=True)
subprocess.run(['mformat', '-i', boot, '::'], check=True)
subprocess.run(['mmd', '-i', boot, '::/EFI', '::/EFI/drivesec'], check=True)
subprocess.run(['mcopy', '-i', boot, os.path.join(build, 'drivesec.efi'), os.path.join(build, 'bridge', 'storagebridge.efi'),
                os.path.join(build, 'shell', 'unlockprompt.efi'), os.path.join(build, 'bridge', 'stock', 'stocksetup.efi'),
                '::/EFI/drivesec/'], check=True)
subprocess.run(['mcopy', '-i', boot, os.path.join(build, 'shell', 'drivesecctl.efi'),
                os.path.join(work, 'startup.nsh'), '::/'], check=True)
target_log = os.path.join(work, 'target.log')
control = os.path.join(work, 'target.control')


class Machine:
    """One power-on: the target and QEMU started, the serial console read."""

    def __init__(self, name, target_args=(), with_sed=True):
        args = ['--iscsi-timeout', str(ISCSI_TIMEOUT), '--target-arg', '--verbose']
        for a in target_args:
            args += ['--target-arg', a]
        if not with_sed:
            args.append('--no-sed')
        if os.path.exists(target_log):
            os.remove(target_log)
        self.name = name
        self.start = time.monotonic()
        self.child = pexpect.spawn('bash', [run_iscsi] + args + [os.path.join(tools, 'sedtarget'), work, boot, sed],
                                   encoding='latin-1', timeout=90)
        self.child.logfile_read = open(os.path.join(work, name + '.console.log'), 'w')

    def expect(self, pattern, what, timeout=90):
        try:
            self.child.expect(pattern, timeout=timeout)
            return True
        except (pexpect.TIMEOUT, pexpect.EOF):
            check(False, '%s: %s (console: %r)' % (self.name, what, screen_text(self.child.before[-400:])))
            return False

    def type(self, text, enter=True):
        for c in text:
            self.child.send(c)
            time.sleep(0.03)
        if enter:
            self.child.send('\r')

    def shell(self, command):
        """Runs a shell command; returns its output."""
        self.type(command)
        self.child.expect(r'FS0:\\> ', timeout=60)
        return screen_text(self.child.before)

    def skip_countdown(self):
        return self.expect('any other key', 'the shell starts') and (self.child.send(' ') or True)

    def boot_done(self):
        """The boot went on to the shell, whose startup script ran to its end."""
        return (self.skip_countdown() and self.expect('startup-done', 'the startup script runs')
                and self.expect(r'FS0:\\> ', 'the shell prompt'))

    def kill(self):
        """Ends a machine whose console went wrong."""
        self.child.close(force=True)

    def off(self):
        self.type('reset -s')
        self.child.expect(pexpect.EOF, timeout=60)
        self.child.close()
        self.log = ''
        if os.path.exists(target_log):
            with open(target_log) as f:
                self.log = f.read()
            shutil.copy(target_log, os.path.join(work, self.name + '.target.log'))


def mark(text):
    """A line in the target's log, written before its next command."""
    with open(control + '.new', 'w') as f:
        f.write('mark %s\n' % text)
    os.replace(control + '.new', control)


def arm(fault):
    with open(control + '.new', 'w') as f:
        f.write('mark unlock\n%s\n' % fault)
    os.replace(control + '.new', control)


def setup():
    """The first power-on writes the load options and resets; the prompt
    then asks for the locked SED, and is told to skip it."""
    m = Machine('setup')
    m.skip_countdown()
    check(m.expect('load options written', 'setup: the load options are written'), 'setup: load options written')
    if m.expect(r'drivesec: drive \d+ \(kind 3[^\r\n]*\) is locked', 'setup: the prompt names the SED') and \
            m.expect(r'\? ', 'setup: the prompt asks administrator or user'):
        m.child.sendcontrol('c')
    m.boot_done()
    m.off()


def prompt_unlock(m, password, fault=None):
    """Answers the prompt for the SED; returns (what it said, seconds taken),
    or None when the prompt did not ask for it."""
    if not (m.expect(r'drivesec: drive \d+ \(kind 3[^\r\n]*Scsi\(0x0,0x0\)\) is locked', 'the prompt names the SED')
            and m.expect(r'\? ', 'the prompt asks administrator or user')):
        return None
    m.type('', enter=True)
    if not m.expect('password: ', 'the prompt asks for the password'):
        return None
    if fault:
        arm(fault)
    else:
        mark('unlock')
    started = time.monotonic()
    m.type(password)
    if not m.expect('drivesec: going on to boot', 'the prompt lets the boot go on', timeout=120):
        return None
    taken = time.monotonic() - started
    said = screen_text(m.child.before).replace('*', '').strip()
    mark('unlock done')
    return said, taken


def sed_mapping(m, connect=False):
    """The shell's file systems on the SED after a new mapping; with connect,
    after the firmware's drivers were offered the unlocked disk again."""
    if connect:
        m.shell('connect -r')
    lines = m.shell('map -r').splitlines()
    return [re.search(r'(FS\d+):', lines[i]).group(1) for i in range(len(lines) - 1)
            if re.search(r'^\s*FS\d+:', lines[i]) and 'Scsi(0x0,0x0)/HD(' in lines[i + 1]]


def faults():
    setup()
    cases = [
        ('an answer held back past the timeout', 'delay 0xb5 1 40000', 'fault: answer to opcode 0xb5 held back'),
        ('the connection dropped in the middle of a command', 'drop 0xb5 1',
         'fault: connection 127.0.0.1'),
        ('CHECK CONDITION, NOT READY', 'notready 0xa2 1', '-> sense 0x2/0x04/0x01'),
    ]
    for n, (what, fault, evidence) in enumerate(cases):
        m = Machine('fault%d' % n)
        answer = prompt_unlock(m, ADMIN, fault)
        if answer is None:
            m.kill()
            continue
        said, taken = answer
        check(taken < DRIVER_TIMEOUT + 4,
              '%s: the unlock returned within the command timeout (%.1f s, timeout %.0f s)' % (what, taken,
                                                                                            DRIVER_TIMEOUT))
        check(said != '' and 'unlocked' not in said, '%s: the person is told: %r' % (what, said))
        m.boot_done()
        check(not sed_mapping(m), '%s: the disk stays locked: no file system on it' % what)
        listing = m.shell('drivesecctl list')
        check(re.search(r'drive \d+ \(kind 3[^\n]*Scsi\(0x0,0x0\)\)\n +status 0x[0-9A-F]+ locked', listing)
              is not None, '%s: drivesec still lists the SED, locked' % what)
        m.off()
        check(evidence in m.log, '%s: the target injected it (%r in its log)' % (what, evidence))
    # The next power-on: the first security command meets a UNIT ATTENTION.
    m = Machine('after', target_args=['--fault', 'attention 0xa2 1'])
    answer = prompt_unlock(m, ADMIN)
    if answer is None:
        return m.kill()
    said, taken = answer
    check('unlocked' in said, 'next boot: the unlock succeeds (%r, %.1f s)' % (said, taken))
    m.boot_done()
    mapped = sed_mapping(m, connect=True)
    check(bool(mapped), 'next boot: the firmware mounts the SED')
    if mapped:
        fs = mapped[0]
        check(FILE_LINE in m.shell('type %s:\\HELLO.TXT' % fs), 'next boot: the shell reads the file the disk holds')
    m.off()
    check('lun 0: cdb a2' in m.log and 'sense 0x6/0x29' in m.log,
          'next boot: the first security command met a UNIT ATTENTION')


def security_commands(log, start='mark: unlock', end='mark: unlock done'):
    lines = log.splitlines()
    first = next((i for i, line in enumerate(lines) if line.endswith(start)), None)
    last = next((i for i, line in enumerate(lines) if line.endswith(end)), None)
    if first is None or last is None:
        return None
    between = lines[first:last]
    return (sum(' cdb b5 ' in line for line in between), sum(' cdb a2 ' in line for line in between))


def host_unlock_commands():
    """IF-SEND and IF-RECV of an administrator unlock on the simulated drive,
    as the README's cost table has them (a ctest keeps that table true)."""
    with open(os.path.join(here, '..', '..', 'README.md')) as f:
        row = re.search(r'^\| unlock as administrator \| (\d+) \| (\d+) \|', f.read(), re.M)
    return (int(row.group(1)), int(row.group(2))) if row else None


def cost():
    setup()
    # With the SED: power-on to the file read after the unlock at the prompt.
    m = Machine('with-sed')
    answer = prompt_unlock(m, ADMIN)
    if answer is None:
        return m.kill()
    said, taken = answer
    check('unlocked' in said, 'with the SED: unlocked at the prompt')
    m.boot_done()
    fs = (sed_mapping(m, connect=True) or ['FS?'])[0]
    check(FILE_LINE in m.shell('type %s:\\HELLO.TXT' % fs), 'with the SED: the file is read')
    with_sed = time.monotonic() - m.start
    m.off()
    counts = security_commands(m.log)
    # Without it: power-on to the same point of the same script.
    m = Machine('without-sed', with_sed=False)
    m.expect('drivesec: no locked drive', 'without the SED: the prompt finds no locked drive')
    m.boot_done()
    sed_mapping(m, connect=True)
    check('stocksetup' in m.shell('type fs0:\\startup.nsh'), 'without the SED: the shell reads a file')
    without = time.monotonic() - m.start
    m.off()
    print('COST power-on to the unlocked SED mounted and read: %.1f s (%.1f s of it at the prompt, the typing '
          'included); the same boot without the SED: %.1f s; ratio %.2f' % (with_sed, taken, without,
                                                                            with_sed / without))
    if check(counts is not None, 'the unlock\'s commands are marked in the target\'s log'):
        print('COST security commands of the unlock through the stack: %d SECURITY PROTOCOL OUT + %d IN' % counts)
        host = host_unlock_commands()
        check(counts == host, 'the unlock takes the host figures\' commands (%d IF-SEND + %d IF-RECV)' % host)


faults() if mode == 'faults' else cost()
print('stack_test %s: %d failed' % (mode, len(failures)), flush=True)
sys.exit(1 if failures else 0)
