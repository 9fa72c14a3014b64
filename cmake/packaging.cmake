# Installation of the documentation and the Debian package.
#
#   cmake --install <build>            bin/vornelith, share/man/man1/vornelith.1.gz,
#                                      share/doc/vornelith/copyright
#   cd <build> && cpack -G DEB         vornelith_<version>_<arch>.deb with the same files under /usr

set(VORNELITH_MAN_PAGE ${PROJECT_SOURCE_DIR}/man/vornelith.1)
set(VORNELITH_COPYRIGHT ${PROJECT_SOURCE_DIR}/cmake/copyright)

# Man pages are installed compressed. -n leaves the name and time stamp out of the header, so the
# same page always gives the same bytes.
find_program(VORNELITH_GZIP gzip)
if(VORNELITH_GZIP)
  set(VORNELITH_MAN_GZ ${PROJECT_BINARY_DIR}/man/vornelith.1.gz)
  add_custom_command(
    OUTPUT ${VORNELITH_MAN_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${VORNELITH_GZIP} -9 -n -c ${VORNELITH_MAN_PAGE} > ${VORNELITH_MAN_GZ}
    DEPENDS ${VORNELITH_MAN_PAGE}
    COMMENT "Compressing the man page"
    VERBATIM)
  add_custom_target(vornelith_man ALL DEPENDS ${VORNELITH_MAN_GZ})
  install(FILES ${VORNELITH_MAN_GZ} DESTINATION share/man/man1)
else()
  install(FILES ${VORNELITH_MAN_PAGE} DESTINATION share/man/man1)
endif()

install(FILES ${VORNELITH_COPYRIGHT} DESTINATION share/doc/vornelith)

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornelith)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The vornelith developers")
set(CPACK_PACKAGE_CONTACT "vornelith maintainers <maintainers@vornelith.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merge JSON configuration documents from scripts")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The package is built from the install rules alone; the sources are not part of it.
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_PACKAGE_NAME vornelith)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vornelith maintainers <maintainers@vornelith.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vornelith applies a delta JSON document to a source document under one of
three modes (add, remove, equal), merges arrays of objects by a key field,
and writes the result in one fixed, sorted, tab-indented form. It also
copies, renames and deletes files. It prints nothing: every outcome is
recorded in the run log vornelith.log in the working directory, which
makes it suited to deployment scripts.")

# Library dependencies (libc, libstdc++) are computed from the binary where dpkg-shlibdeps is
# available (package dpkg-dev).
find_program(VORNELITH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VORNELITH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
