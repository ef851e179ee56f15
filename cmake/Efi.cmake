# Flags of the freestanding x86-64 UEFI build; the compiler is clang
# targeting the UEFI ABI. Included by CoreLayers.cmake when DRIVESEC_EFI is on.
# clang here poses as MSVC, so CMake neither adds its optimisation flags for the
# build type nor asks for dependency files: say both outright, or a changed
# header would leave stale objects behind.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_CXX_DEPFILE_FORMAT gcc)
set(DRIVESEC_EFI_FLAGS
    --target=x86_64-unknown-windows
    -Os -ffunction-sections -fdata-sections
    -ffreestanding -fno-exceptions -fno-rtti -mno-red-zone -fshort-wchar -fno-stack-protector
    -fno-builtin -mno-stack-arg-probe
    -Wall -Wextra -Wno-unused-parameter -Werror=global-constructors -Werror=exit-time-destructors)
