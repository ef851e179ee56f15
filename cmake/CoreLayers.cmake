# The driver core, one static library per layer. Each layer links only the
# layers below it:
#   platform -> records -> tcg -> comm -> drive -> ops -> firmware
# Port I/O, under the platform layer's PM timer, is a backend of its own that
# the build selects: the processor's ports in the firmware build, the
# simulated timer on the host. The top-level build (host, sanitizer and
# firmware) and the fuzz project include this file; none of them restates a
# core source, flag or setting.
include_guard(GLOBAL)

get_filename_component(DRIVESEC_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(DRIVESEC_PM_TIMER_PORT "0x1808" CACHE STRING "I/O port of the ACPI power-management timer")

if(DRIVESEC_EFI)
  include(${CMAKE_CURRENT_LIST_DIR}/Efi.cmake)
  set(DRIVESEC_CORE_FLAGS ${DRIVESEC_EFI_FLAGS})
  set(DRIVESEC_PORT_IO_BACKEND drivesec_port_io_x64)
else()
  # -nostdinc++ keeps the C++ standard library out of the core on the host too.
  set(DRIVESEC_CORE_FLAGS -fno-exceptions -fno-rtti -nostdinc++ -Wall -Wextra -Wno-unused-parameter)
  set(DRIVESEC_PORT_IO_BACKEND drivesec_port_io_sim)
endif()

# The layers, bottom first, as the fuzz project and the README name them.
set(DRIVESEC_CORE_LAYERS drivesec_platform drivesec_records drivesec_tcg drivesec_comm drivesec_drive drivesec_ops
                         drivesec_firmware)

# Real port I/O: where the core runs on the processor itself.
add_library(drivesec_port_io_x64 STATIC EXCLUDE_FROM_ALL ${DRIVESEC_ROOT}/platform/PortIoX64.cpp)
target_include_directories(drivesec_port_io_x64 PRIVATE ${DRIVESEC_ROOT})
target_compile_options(drivesec_port_io_x64 PRIVATE ${DRIVESEC_CORE_FLAGS})

if(NOT DRIVESEC_EFI)
  # Host port I/O: the virtual PM timer, which answers the timer port only.
  add_library(drivesec_port_io_sim STATIC ${DRIVESEC_ROOT}/sim/SimPortIo.cpp ${DRIVESEC_ROOT}/sim/SimPmTimer.cpp)
  target_include_directories(drivesec_port_io_sim PUBLIC ${DRIVESEC_ROOT})
  target_compile_definitions(drivesec_port_io_sim PRIVATE DRIVESEC_PM_TIMER_PORT=${DRIVESEC_PM_TIMER_PORT})
  target_compile_options(drivesec_port_io_sim PRIVATE -Wall -Wextra -Wno-unused-parameter)
endif()

# One layer: every .cpp of its folder, compiled with the core flags.
function(drivesec_core_layer name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${DRIVESEC_ROOT}/${dir}/*.cpp)
  list(REMOVE_ITEM sources ${DRIVESEC_ROOT}/platform/PortIoX64.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${DRIVESEC_ROOT})
  target_compile_options(${name} PRIVATE ${DRIVESEC_CORE_FLAGS})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

drivesec_core_layer(drivesec_platform platform)
target_compile_definitions(drivesec_platform PUBLIC DRIVESEC_PM_TIMER_PORT=${DRIVESEC_PM_TIMER_PORT})
target_link_libraries(drivesec_platform PUBLIC ${DRIVESEC_PORT_IO_BACKEND})
drivesec_core_layer(drivesec_records records drivesec_platform)
drivesec_core_layer(drivesec_tcg tcg drivesec_records)
drivesec_core_layer(drivesec_comm comm drivesec_tcg)
drivesec_core_layer(drivesec_drive drive drivesec_comm)
drivesec_core_layer(drivesec_ops ops drivesec_drive)
drivesec_core_layer(drivesec_firmware firmware drivesec_ops)

# The whole core.
add_library(drivesec_core INTERFACE)
target_link_libraries(drivesec_core INTERFACE drivesec_firmware)
