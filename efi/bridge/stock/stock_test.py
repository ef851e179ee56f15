#!/usr/bin/env python3
"""drivesec on unmodified OVMF, through the firmware's own storage drivers.

The machine has a self-encrypting SCSI disk served over iSCSI (sedtarget) on
virtio-scsi and a QEMU SATA disk without TCG support. drivesec, the storage
bridge and the unlock prompt are loaded through load options (the SMM
message log too, so the test sees what reached SMM); every boot is a new
QEMU, so the disk is power-cycled each time. Over the serial console:

  factory   the SED is listed as kind 3 with its device path, the SATA disk
            is not (refused at discovery, without a hang); the firmware reads
            \\HELLO.TXT; provision
  locked    the prompt names the SED; a wrong password is refused; skipped,
            the firmware finds no file system on it; unlocked with
            drivesecctl, the firmware's partition and FAT drivers mount it
            and \\HELLO.TXT reads back; BOOTX64.EFI is copied onto it and a
            boot option on it added
  boot      the right password at the prompt, then the boot option starts the
            SED's BOOTX64.EFI, which prints its line; SMM got the SED's
            record with the credential and its controller's PCI location,
            then the ReadyToBoot notice and the unregister
  revert    PSID revert: the drive is factory again, \\HELLO.TXT is gone, the
            image holds zeros

With --secure-boot (OVMF's Secure Boot + SMM build, which refuses its own
shell): the setup boots from the boot disk, the drive is provisioned from the
host, and one boot shows the prompt (wrong, then right password), the SED's
signed BOOTX64.EFI and what reached the firmware's own SMM protocol.

usage: stock_test.py [--secure-boot] EFI_BUILD_DIR WORKDIR
"""
import os
import re
import shutil
import subprocess
import sys
import time

import pexpect

sys.dont_write_bytecode = True  # leave the source tree as it was
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'shell'))
from console_session import Checks, screen_text  # noqa: E402

args = sys.argv[1:]
secure_boot = args[0] == '--secure-boot'
if secure_boot:
    args = args[1:]
build, work = args
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, '..', '..', '..'))
tools = os.path.join(build, 'iscsi', 'host-tools')
run_iscsi = os.path.join(root, 'efi', 'iscsi', 'run-iscsi.sh')

ADMIN = 'Stock-Admin-Pw-1'
WRONG = 'Not-The-Pw-Xy'
PSID = 'PSID0123456789ABCDEF0123456789AB'
HELLO = 'drivesec iscsi sed: the data is readable'
BOOTED = 'drivesec stock boot: started from the unlocked self-encrypting disk'
SED = r'drive 1 \(kind 3 \(direct\), Opal 2, PciRoot\(0x0\)/Pci\(0x3,0x0\)/Scsi\(0x0,0x0\)\)'
PROMPT = r'FS0:\\> '

check = Checks()
failures = check.failures
child = None
STARTED = time.time()


def prepare():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    boot = os.path.join(work, 'boot.img')
    with open(boot, 'wb') as f:
        f.truncate(32 << 20)
    subprocess.run(['mformat', '-i', boot, '::'], check=True)
    subprocess.run(['mmd', '-i', boot, '::/EFI', '::/EFI/drivesec'], check=True)
    images = [os.path.join(build, 'drivesec.efi'), os.path.join(build, 'bridge', 'storagebridge.efi'),
              os.path.join(build, 'bridge', 'stock', 'smmlog.efi'), os.path.join(build, 'shell', 'unlockprompt.efi'),
              os.path.join(build, 'bridge', 'stock', 'teststocksetup.efi'),
              os.path.join(build, 'bridge', 'stock', 'bootcheck.efi')]
    subprocess.run(['mcopy', '-i', boot] + images + ['::/EFI/drivesec/'], check=True)
    subprocess.run(['mcopy', '-i', boot, os.path.join(build, 'shell', 'drivesecctl.efi'), '::/drivesecctl.efi'],
                   check=True)
    # Every boot runs the setup: the first writes the load options and
    # resets, the later ones find them in place.
    startup = os.path.join(work, 'startup.nsh')
    with open(startup, 'w', newline='') as f:
        f.write('@echo -off\r\nfs0:\r\n\\EFI\\drivesec\\teststocksetup.efi\r\n')
    subprocess.run(['mcopy', '-i', boot, startup, '::/startup.nsh'], check=True)
    sed = os.path.join(work, 'sed.img')
    if not secure_boot:
        # No boot application on it yet: the firmware would boot the factory disk.
        subprocess.run([os.path.join(root, 'efi', 'iscsi', 'make-sed-image.sh'), sed, '32'], check=True)
        return boot, sed
    # Secure Boot refuses OVMF's own shell: the setup is the boot disk's
    # boot application (the later boots it finds the options in place and
    # returns), and the SED carries its own from the start.
    subprocess.run(['mmd', '-i', boot, '::/EFI/BOOT'], check=True)
    subprocess.run(['mcopy', '-i', boot, os.path.join(build, 'bridge', 'stock', 'teststocksetup.efi'),
                    '::/EFI/BOOT/BOOTX64.EFI'], check=True)
    subprocess.run([os.path.join(root, 'efi', 'iscsi', 'make-sed-image.sh'), sed, '32',
                    os.path.join(build, 'bridge', 'stock', 'bootcheck.efi')], check=True)
    return boot, sed


def start(name, boot, sed, qemu_args=()):
    """A new QEMU (and target): the machine and the disk power on."""
    global child
    debug = os.path.join(work, name + '.debug.log')
    cmd = [run_iscsi] + (['--secure-boot'] if secure_boot else []) + [
        '--target-arg', '--verbose', os.path.join(tools, 'sedtarget'), work, boot, sed, '--', '-no-reboot',
        '-debugcon', 'file:' + debug, '-global', 'isa-debugcon.iobase=0x402'] + list(qemu_args)
    child = pexpect.spawn('bash', cmd, encoding='latin-1', timeout=90)
    child.logfile_read = open(os.path.join(work, name + '.console.log'), 'w')
    return debug


def ended(what):
    """The machine reset or powered off (QEMU runs with -no-reboot)."""
    try:
        child.expect(pexpect.EOF, timeout=60)
    except pexpect.TIMEOUT:
        check(False, what + ': QEMU did not end')
        child.terminate(force=True)
    child.close()


def expect(pattern, what, timeout=-1):
    try:
        child.expect(pattern, timeout=timeout)
        return check(True, what)
    except (pexpect.TIMEOUT, pexpect.EOF):
        return check(False, what + ' (console: ' + repr(screen_text(child.before)[-300:]) + ')')


def type_text(text, enter=True):
    for c in text:
        child.send(c)
        time.sleep(0.03)
    if enter:
        child.send('\r')


def run(command):
    """A shell command; its output, without escape codes."""
    type_text(command)
    child.expect(PROMPT)
    return screen_text(child.before)


def to_shell():
    child.expect('any other key')
    child.send(' ')
    child.expect(PROMPT)


def log_of(path):
    with open(path, encoding='latin-1') as f:
        return f.read()


def main():
    boot, sed = prepare()

    start('setup', boot, sed)
    expect('load options written', 'the first boot writes the load options')
    ended('setup')
    if secure_boot:
        secure_boot_run(boot, sed)
        return

    # Factory drive.
    debug = start('factory', boot, sed)
    expect('drivesec: no locked drive', 'the prompt finds no locked drive')
    to_shell()
    listed = run('drivesecctl list')
    check(re.search(SED + r'\n\s+status 0x1 not provisioned', listed) is not None,
          'the SED is listed as kind 3 with its real device path')
    check('drive 2' not in listed and 'Sata' not in listed, 'the SATA disk without TCG support is not listed')
    check(HELLO in run(r'type fs1:\HELLO.TXT'), 'the factory SED is read by the firmware (\\HELLO.TXT)')
    # The firmware's driver list: the bridge manages one device, the SED.
    bridge = re.search(r'^\s*[0-9A-F]+ [0-9A-F]{8} \S \S \S +(\d+|-) +\S+ .*storagebridge\.efi', run('drivers'), re.M)
    check(bridge is not None and bridge.group(1) == '1', 'the bridge holds the SED only, nothing of the SATA disk')
    type_text('drivesecctl provision 1')
    child.expect('New administrator password: ')
    type_text(ADMIN)
    child.expect('Type it again: ')
    type_text(ADMIN)
    expect('provisioned', 'provision the SED')
    child.expect(PROMPT)
    type_text('reset')
    ended('factory')
    smm = log_of(debug)
    check('smm: drive record kind 3 flags 0x0 pci 0:3.0' in smm, 'SMM is told of the SED and its controller 0:3.0')
    check('kind 1' not in smm, 'nothing of the SATA disk reached SMM')

    # Locked after the power cycle: the prompt, a wrong password, skipped.
    start('locked', boot, sed)
    expect(SED + r' is locked\.', 'after a reset the prompt names the locked SED')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('a')
    child.expect('Administrator password: ')
    type_text(WRONG)
    expect('refused the administrator password', 'a wrong password is refused')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('\x03')
    expect('skipped', 'Ctrl-C skips the SED')
    to_shell()
    mapped = run('map -r')
    check('Scsi(0x0,0x0)/HD(' not in mapped, 'locked, the firmware finds no file system on the SED')
    check(HELLO not in run(r'type fs1:\HELLO.TXT'), 'locked, \\HELLO.TXT cannot be read')
    type_text('drivesecctl unlock 1')
    child.expect('Administrator password: ')
    type_text(ADMIN)
    expect('unlocked', 'drivesecctl unlocks the SED')
    child.expect(PROMPT)
    run('connect -r')
    mapped = run('map -r')
    found = re.search(r'(FS\d+):[^\n]*\n(?:[^\n]*\n)?\s*PciRoot\(0x0\)/Pci\(0x3,0x0\)/Scsi\(0x0,0x0\)/HD\(1,MBR', mapped)
    check(found is not None, 'unlocked, the firmware\'s partition and FAT drivers mount the SED')
    fs = found.group(1) if found else 'fs1'
    check(HELLO in run('type ' + fs + r':\HELLO.TXT'), 'the shell reads \\HELLO.TXT from the unlocked SED')
    # Written through the firmware's FAT driver onto the unlocked disk.
    run('mkdir ' + fs + r':\EFI ' + fs + r':\EFI\BOOT')
    run(r'cp fs0:\EFI\drivesec\bootcheck.efi ' + fs + r':\EFI\BOOT\BOOTX64.EFI')
    run('bcfg boot add 0 ' + fs + r':\EFI\BOOT\BOOTX64.EFI "drivesec SED"')
    type_text('reset')
    ended('locked')

    # The boot a person expects: password at the prompt, then the SED boots.
    debug = start('boot', boot, sed)
    expect(SED + r' is locked\.', 'the prompt names the SED again')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('a')
    child.expect('Administrator password: ')
    type_text(ADMIN)
    expect('The drive is unlocked', 'the right password at the prompt unlocks the SED')
    expect(BOOTED, 'the boot option on the SED starts its BOOTX64.EFI', timeout=60)
    ended('boot')
    smm = log_of(debug)
    credential = smm.find('smm: drive record kind 3 flags 0x1 pci 0:3.0 with a credential')
    ready = smm.find('smm: ReadyToBoot notice')
    check(credential >= 0, 'SMM got the unlock credential record with the controller\'s PCI location 0:3.0')
    check(ready > credential >= 0 and 'smm: unregister' in smm[ready:],
          'then the ReadyToBoot notice and the unregister')

    # PSID revert: the data is erased.
    start('revert', boot, sed)
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('\x03')
    to_shell()
    type_text('drivesecctl psid-revert 1')
    child.expect('Type yes to go on: ')
    type_text('yes')
    child.expect('PSID')
    type_text(PSID)
    expect('factory state', 'PSID revert of the SED')
    child.expect(PROMPT)
    check('not provisioned' in run('drivesecctl status 1'), 'the SED is factory again')
    run('connect -r')
    mapped = run('map -r')
    check('Scsi(0x0,0x0)/HD(' not in mapped, 'after the revert the SED holds no file system')
    type_text('reset')
    ended('revert')
    with open(sed, 'rb') as f:
        check(HELLO.encode() not in f.read(), 'the disk image no longer holds \\HELLO.TXT')

    no_secrets()
    print('stock_test: 5 boots in %.0f s' % (time.time() - STARTED), flush=True)


def secure_boot_run(boot, sed):
    """Without a shell: the drive is provisioned from the host (the driver on
    the simulated platform, sedstate), then one boot with the prompt."""
    subprocess.run([os.path.join(tools, 'sedstate'), sed + '.state', 'provision'], input=ADMIN + '\n',
                   text=True, check=True, stdout=subprocess.DEVNULL)
    # The SED first in the boot order (the firmware takes QEMU's boot index).
    debug = start('boot', boot, sed, ['-global', 'scsi-block.bootindex=0'])
    expect(SED + r' is locked\.', 'Secure Boot: the prompt names the locked SED, kind 3 with its device path')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('a')
    child.expect('Administrator password: ')
    type_text(WRONG)
    expect('refused the administrator password', 'Secure Boot: a wrong password is refused')
    child.expect(r'Unlock as \[a\]dministrator or \[u\]ser')
    child.send('a')
    child.expect('Administrator password: ')
    type_text(ADMIN)
    expect('The drive is unlocked', 'Secure Boot: the right password unlocks the SED')
    expect(BOOTED, 'Secure Boot: the boot option on the SED starts its signed BOOTX64.EFI', timeout=60)
    ended('boot')
    smm = log_of(debug)
    check('smm: log in front of the firmware\'s protocol' in smm, 'Secure Boot: the firmware has its own SMM protocol')
    check('smm: drive record kind 3 flags 0x0 pci 0:3.0' in smm, 'Secure Boot: SMM is told of the SED at 0:3.0')
    credential = smm.find('smm: drive record kind 3 flags 0x1 pci 0:3.0 with a credential')
    ready = smm.find('smm: ReadyToBoot notice')
    check(ready > credential >= 0, 'Secure Boot: the credential record, then the ReadyToBoot notice')
    check('smm: firmware answered 0x800000000000000E' in smm,
          'Secure Boot: the firmware\'s protocol answered (EFI_NOT_FOUND: no handler for these messages)')
    check('kind 1' not in smm, 'Secure Boot: nothing of the SATA disk reached SMM')
    no_secrets()
    print('stock_test: 2 boots in %.0f s' % (time.time() - STARTED), flush=True)


def no_secrets():
    secrets = [ADMIN, WRONG, PSID]
    logs = [f for f in os.listdir(work) if f.endswith('.log')]
    leaked = [f for f in logs for s in secrets if s in screen_text(log_of(os.path.join(work, f)))]
    check(not leaked, 'no typed secret on the console, in the SMM log or the target log')


try:
    main()
except (pexpect.TIMEOUT, pexpect.EOF) as e:
    check(False, 'the console stopped: ' + repr(screen_text(child.before or '')[-400:] if child else e))
finally:
    if child is not None and child.isalive():
        child.terminate(force=True)
print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
