# SPDX-License-Identifier: MIT
# Debian packages of the native tree, made by CPack (scripts/package drives it):
#   lsz         the tool, its manual, README and licence, and the Windows deliverables that
#               `lsz media` puts on a medium (from the Windows tree: SQ_DELIVERABLES_DIR)
#   libsq0      the shared library
#   libsq-dev   the header, the static library, sq.pc and the CMake package
# Every file is installed in one of these components; the Debian files each package needs
# (copyright, changelog) are made here, reproducibly (SOURCE_DATE_EPOCH).
include(GNUInstallDirs)

set(SQ_DELIVERABLES_DIR "" CACHE PATH
    "deliverables/ of a Windows tree: SETUP.EXE, UNSQUISH.DLL and MFC30.DLL, installed with lsz")
if(SQ_DELIVERABLES_DIR)
  foreach(file SETUP.EXE UNSQUISH.DLL MFC30.DLL)
    if(NOT EXISTS ${SQ_DELIVERABLES_DIR}/${file})
      message(FATAL_ERROR "SQ_DELIVERABLES_DIR: ${SQ_DELIVERABLES_DIR}/${file} is missing")
    endif()
    install(FILES ${SQ_DELIVERABLES_DIR}/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/lsz/deliverables
            COMPONENT lsz)
  endforeach()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SQ_RELEASE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(SQ_RELEASE_EPOCH 0)
endif()
string(TIMESTAMP SQ_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(SQ_MAINTAINER "Orvello setup tools authors <setup-tools@orvello.invalid>")

# The manual page and the changelogs compressed as Debian wants them: gzip -n keeps the
# file's name and time out, so the bytes depend on the text alone.
find_program(GZIP gzip REQUIRED)
set(SQ_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${SQ_PACKAGING_DIR}/lsz.1.gz
                   COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/tools/lsz/lsz.1 > lsz.1.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/tools/lsz/lsz.1
                   WORKING_DIRECTORY ${SQ_PACKAGING_DIR})
set(SQ_PACKAGING_FILES ${SQ_PACKAGING_DIR}/lsz.1.gz)
foreach(package lsz libsq0 libsq-dev)
  set(SQ_PACKAGE ${package})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${SQ_PACKAGING_DIR}/${package}/changelog @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${SQ_PACKAGING_DIR}/${package}/copyright COPYONLY)
  add_custom_command(OUTPUT ${SQ_PACKAGING_DIR}/${package}/changelog.gz
                     COMMAND ${GZIP} -9n -c changelog > changelog.gz
                     DEPENDS ${SQ_PACKAGING_DIR}/${package}/changelog
                     WORKING_DIRECTORY ${SQ_PACKAGING_DIR}/${package})
  list(APPEND SQ_PACKAGING_FILES ${SQ_PACKAGING_DIR}/${package}/changelog.gz)
  string(REPLACE "libsq0" "libsq" component ${package})
  install(FILES ${SQ_PACKAGING_DIR}/${package}/copyright ${SQ_PACKAGING_DIR}/${package}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${SQ_PACKAGING_FILES})
install(FILES ${SQ_PACKAGING_DIR}/lsz.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT lsz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lsz COMPONENT lsz)

set(CPACK_PACKAGE_NAME orvello-setup-tools)
set(CPACK_PACKAGE_VENDOR "the Orvello setup tools authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SQ_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL lsz libsq libsq-dev)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SQ_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_LSZ_PACKAGE_NAME lsz)
set(CPACK_DEBIAN_LSZ_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_LSZ_DESCRIPTION
    "unpack, check and build old Windows setup media (.LSZ archives)\n\
lsz lists, tests, extracts and creates the .LSZ archives of a 32-bit Windows\n\
setup bootstrap (stored and imploded members, CRC-32, DOS times), reads and\n\
writes files packed in the platform's LZ format (such as MFC30.DL_), stages a\n\
whole setup medium as its SETUP.EXE would, and builds new media with the\n\
project's own SETUP.EXE, UNSQUISH.DLL and MFC30.DLL, which this package\n\
carries. It never writes outside its destination or through a link.")

set(CPACK_DEBIAN_LIBSQ_PACKAGE_NAME libsq0)
set(CPACK_DEBIAN_LIBSQ_PACKAGE_SECTION libs)
# libsq0's shlibs entry, and the ldconfig trigger that Debian wants. CPack also writes
# maintainer scripts that call ldconfig for a package with a shared library (lintian warns
# that the trigger makes them redundant); they do no harm.
set(control ${SQ_PACKAGING_DIR}/libsq0-control)
file(WRITE ${control}/shlibs "libsq 0 libsq0 (>= ${PROJECT_VERSION})\n")
file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBSQ_PACKAGE_CONTROL_EXTRA "${control}/shlibs;${control}/triggers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIBSQ_DESCRIPTION
    "library for .LSZ setup archives and LZ packed files\n\
libsq reads, checks, extracts and writes the .LSZ archives of a 32-bit\n\
Windows setup bootstrap and files packed in the platform's LZ format, with\n\
the safety of the lsz tool: nothing is written outside the destination or\n\
through a link.")

set(CPACK_DEBIAN_LIBSQ-DEV_PACKAGE_NAME libsq-dev)
set(CPACK_DEBIAN_LIBSQ-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBSQ-DEV_PACKAGE_DEPENDS "libsq0 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_LIBSQ-DEV_DESCRIPTION
    "library for .LSZ setup archives and LZ packed files - development files\n\
The header sq.h, the static library, the pkg-config file and the CMake\n\
package of libsq, which reads, checks, extracts and writes the .LSZ archives\n\
of a 32-bit Windows setup bootstrap and files packed in the platform's LZ\n\
format.")

include(CPack)
