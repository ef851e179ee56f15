# Secure Boot signing of every image the efi build links. The defaults are the
# public test key of Debian's ovmf package, which its Secure Boot variable
# template enrolls in PK, KEK and db: good for testing under QEMU, never for a
# shipped image. A platform gives its own key and certificate here.
set(DRIVESEC_SIGNING_KEY /usr/share/ovmf/PkKek-1-snakeoil.key CACHE FILEPATH
    "PEM private key that signs the UEFI images")
set(DRIVESEC_SIGNING_CERT /usr/share/ovmf/PkKek-1-snakeoil.pem CACHE FILEPATH
    "PEM X.509 certificate of the signing key")
set(DRIVESEC_SIGNING_KEY_PASS "pass:snakeoil" CACHE STRING
    "OpenSSL pass-phrase source of the key (pass:TEXT, env:VAR, file:PATHNAME, fd:N); empty when it has none")

foreach(file DRIVESEC_SIGNING_KEY DRIVESEC_SIGNING_CERT)
  if(NOT EXISTS "${${file}}")
    message(FATAL_ERROR "${file} ${${file}} does not exist (the default comes with Debian's ovmf package)")
  endif()
endforeach()
find_program(DRIVESEC_SBSIGN sbsign REQUIRED)
find_program(DRIVESEC_SBVERIFY sbverify REQUIRED)
find_program(DRIVESEC_OPENSSL openssl REQUIRED)

# Signs the image OUT in place right after the link that writes it, and adds
# a test that sbverify accepts it.
function(drivesec_sign_efi_image name out)
  add_custom_command(
    OUTPUT ${out} APPEND
    COMMAND ${CMAKE_SOURCE_DIR}/efi/sign-image.sh ${DRIVESEC_SIGNING_KEY} ${DRIVESEC_SIGNING_CERT} ${out}
            ${DRIVESEC_SIGNING_KEY_PASS}
    DEPENDS ${CMAKE_SOURCE_DIR}/efi/sign-image.sh ${DRIVESEC_SIGNING_KEY} ${DRIVESEC_SIGNING_CERT})
  add_test(NAME firmware_signature_${name} COMMAND ${DRIVESEC_SBVERIFY} --cert ${DRIVESEC_SIGNING_CERT} ${out})
  set_tests_properties(firmware_signature_${name} PROPERTIES LABELS firmware)
endfunction()
