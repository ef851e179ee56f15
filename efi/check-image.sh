#!/usr/bin/env bash
# Checks a linked UEFI image: PE32+ for x86-64, the expected subsystem, no
# imports, relocatable (a base-relocation table whenever an object carries
# an absolute address), and no stack frame that would need a probe (the
# code is built with -mno-stack-arg-probe, so none may reach a page).
# usage: check-image.sh IMAGE.efi SUBSYSTEM OBJECT-DIR...
set -uo pipefail
image=$1 subsystem=$2
shift 2
readobj=$(command -v llvm-readobj || command -v llvm-readobj-14)
objdump=$(command -v llvm-objdump || command -v llvm-objdump-14)
failed=0
check() {  # check CONDITION-STATUS NAME
  if [ "$1" -eq 0 ]; then echo "PASS $2"; else echo "FAIL $2"; failed=1; fi
}

headers=$("$readobj" --file-headers "$image")
field() { sed -n "s/^ *$1: *//p" <<<"$headers" | head -1; }

[ "$(field Magic)" = 0x20B ]; check $? "$image is PE32+"
grep -q 'Machine: IMAGE_FILE_MACHINE_AMD64' <<<"$headers"; check $? "machine is x86-64"
grep -qE "^ *Subsystem: .*\\($subsystem\\)" <<<"$headers"; check $? "subsystem $subsystem"
[ "$(field ImportTableRVA)" = 0x0 ] && [ "$(field DelayImportDescriptorRVA)" = 0x0 ]
check $? "no imports"
! grep -q IMAGE_FILE_RELOCS_STRIPPED <<<"$headers" && grep -q IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE <<<"$headers"
check $? "relocatable (relocations not stripped, dynamic base)"

absolute=0 objects=0
while IFS= read -r object; do
  objects=$((objects + 1))
  n=$("$readobj" --relocations "$object" | grep -cE 'IMAGE_REL_AMD64_ADDR(64|32) ')
  absolute=$((absolute + n))
done < <(find "$@" -name '*.obj')
reloc_size=$(field BaseRelocationTableSize)
echo "  absolute address relocations in $objects objects: $absolute; base-relocation table: $reloc_size bytes"
[ "$objects" -gt 0 ] && { [ "$absolute" -eq 0 ] || [ "$reloc_size" != 0x0 ]; }
check $? "every absolute address has a base relocation"

largest=$("$objdump" -d --no-show-raw-insn "$image" | grep -oE 'subq[[:space:]]+\$(0x[0-9a-f]+|[0-9]+), %rsp' |
  grep -oE '\$(0x[0-9a-f]+|[0-9]+)' | tr -d '$' | while read -r v; do echo $((v)); done | sort -n | tail -1)
echo "  largest stack frame: ${largest:-0} bytes"
[ "${largest:-0}" -lt 4096 ] && ! "$objdump" -d "$image" | grep -q '__chkstk'
check $? "no stack frame reaches a page"

exit $failed
