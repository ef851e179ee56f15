# Freestanding x86-64 UEFI build of the core. Included from the top level
# when DRIVESEC_EFI is on; the compiler is clang targeting the UEFI ABI.
# clang here poses as MSVC, so CMake neither adds its optimisation flags for the
# build type nor asks for dependency files: say both outright, or a changed
# header would leave stale objects behind.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_CXX_DEPFILE_FORMAT gcc)
set(DRIVESEC_EFI_FLAGS
    --target=x86_64-unknown-windows
    -Oz -flto -ffunction-sections -fdata-sections
    -ffreestanding -fno-exceptions -fno-rtti -mno-red-zone -fshort-wchar -fno-stack-protector
    -fno-builtin -mno-stack-arg-probe
    -Wall -Wextra -Wno-unused-parameter -Werror=global-constructors -Werror=exit-time-destructors)

enable_testing()
add_library(drivesec_core_efi OBJECT ${DRIVESEC_CORE_SOURCES} ${DRIVESEC_PORT_IO})
target_include_directories(drivesec_core_efi PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(drivesec_core_efi PRIVATE ${DRIVESEC_EFI_FLAGS})
target_compile_definitions(drivesec_core_efi PRIVATE DRIVESEC_PM_TIMER_PORT=${DRIVESEC_PM_TIMER_PORT})

if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/efi/CMakeLists.txt")
  add_subdirectory(efi)
endif()
