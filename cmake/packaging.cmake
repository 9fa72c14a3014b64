# Installation of the companion command, the documentation and the Debian package.
#
#   cmake --install <build>    bin/vornelith, bin/vornelith-run,
#                              share/man/man1/vornelith.1.gz, vornelith-run.1.gz,
#                              share/doc/vornelith/{copyright,changelog.gz,README.md,examples/},
#                              share/bash-completion/completions/{vornelith,vornelith-run}
#   cd <build> && cpack        vornelith_<version>_<arch>.deb with the same files under /usr
#
# Folders come from GNUInstallDirs, so -DCMAKE_INSTALL_PREFIX and the CMAKE_INSTALL_*DIR
# variables move them.

install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/vornelith-run DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog are installed compressed. -n leaves the name and time stamp out
# of the header, so the same text always gives the same bytes.
find_program(VORNELITH_GZIP gzip)
set(vornelith_compressed)
function(vornelith_install_compressed source name destination)
  if(VORNELITH_GZIP)
    set(output ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
      COMMAND ${VORNELITH_GZIP} -9 -n -c ${source} > ${output}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    install(FILES ${output} DESTINATION ${destination})
    set(vornelith_compressed ${vornelith_compressed} ${output} PARENT_SCOPE)
  else()
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
  endif()
endfunction()

vornelith_install_compressed(${PROJECT_SOURCE_DIR}/man/vornelith.1 vornelith.1
                             ${CMAKE_INSTALL_MANDIR}/man1)
vornelith_install_compressed(${PROJECT_SOURCE_DIR}/man/vornelith-run.1 vornelith-run.1
                             ${CMAKE_INSTALL_MANDIR}/man1)
# A native package's changelog, in the Debian changelog format.
vornelith_install_compressed(${PROJECT_SOURCE_DIR}/cmake/changelog changelog ${CMAKE_INSTALL_DOCDIR})
if(vornelith_compressed)
  add_custom_target(vornelith_docs ALL DEPENDS ${vornelith_compressed})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Notes for the package checker about what it misreads in the binary.
file(READ ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides vornelith_overrides)
if(VORNELITH_STATIC AND NOT VORNELITH_SANITIZE)
  file(READ ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides-static vornelith_static_overrides)
  string(APPEND vornelith_overrides "${vornelith_static_overrides}")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/lintian-overrides "${vornelith_overrides}")
install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vornelith)

# Bash completion, where bash-completion loads it from: one file per command name.
set(vornelith_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/tools/vornelith.bash-completion
        DESTINATION ${vornelith_completions} RENAME vornelith)
install(CODE "file(CREATE_LINK vornelith
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${vornelith_completions}/vornelith-run\" SYMBOLIC)")

# A stripped binary also loses the compilers' .comment notes (the package carries no debug data).
if(CMAKE_OBJCOPY)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vornelith\")
endif()")
endif()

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
makes it suited to deployment scripts; vornelith-run turns that record
into an exit status.")

# Library dependencies (libc, libstdc++) are computed from the binary where dpkg-shlibdeps is
# available (package dpkg-dev).
find_program(VORNELITH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VORNELITH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
