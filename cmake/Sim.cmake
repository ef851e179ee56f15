# The simulated platform. The drive model under sim/drive is freestanding and
# also runs inside firmware (the in-firmware test's disk), so the firmware
# build compiles it with the core flags; the rest is host only.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/CoreLayers.cmake)

file(GLOB DRIVESEC_DRIVE_MODEL_SOURCES CONFIGURE_DEPENDS ${DRIVESEC_ROOT}/sim/drive/*.cpp)
add_library(drivesec_drive_model STATIC ${DRIVESEC_DRIVE_MODEL_SOURCES})
target_include_directories(drivesec_drive_model PUBLIC ${DRIVESEC_ROOT})
target_compile_options(drivesec_drive_model PRIVATE ${DRIVESEC_CORE_FLAGS})
target_link_libraries(drivesec_drive_model PUBLIC drivesec_platform)

if(DRIVESEC_EFI)
  return()
endif()

# Firmware, PCI, storage drivers, SMM stand-in and drives on the host.
file(GLOB DRIVESEC_SIM_SOURCES CONFIGURE_DEPENDS ${DRIVESEC_ROOT}/sim/*.cpp ${DRIVESEC_ROOT}/sim/platform/*.cpp)
list(REMOVE_ITEM DRIVESEC_SIM_SOURCES ${DRIVESEC_ROOT}/sim/SimPortIo.cpp ${DRIVESEC_ROOT}/sim/SimPmTimer.cpp)
add_library(drivesec_sim STATIC ${DRIVESEC_SIM_SOURCES})
target_include_directories(drivesec_sim PUBLIC ${DRIVESEC_ROOT})
target_link_libraries(drivesec_sim PUBLIC drivesec_core drivesec_drive_model drivesec_port_io_sim)
target_compile_options(drivesec_sim PRIVATE -Wall -Wextra -Wno-unused-parameter)

# The iSCSI target of self-encrypting disks: each logical unit the drive
# model and a disk image (tools/iscsi/sedtarget).
find_package(Threads REQUIRED)
file(GLOB DRIVESEC_ISCSI_SOURCES CONFIGURE_DEPENDS ${DRIVESEC_ROOT}/sim/iscsi/*.cpp)
add_library(drivesec_iscsi STATIC ${DRIVESEC_ISCSI_SOURCES})
target_include_directories(drivesec_iscsi PUBLIC ${DRIVESEC_ROOT})
target_link_libraries(drivesec_iscsi PUBLIC drivesec_drive_model Threads::Threads)
target_compile_options(drivesec_iscsi PRIVATE -Wall -Wextra)
