# Installation of the documentation and the Debian package (the two programs are installed
# beside their targets).
#
#   cmake --install <build>    bin/vornelith, bin/vornelith-run,
#                              share/man/man1/vornelith.1.gz, vornelith-run.1.gz,
#                              share/doc/vornelith/{copyright,changelog.gz,README.md,NEWS.md,
#                              examples/},
#                              share/bash-completion/completions/{vornelith,vornelith-run}
#   cd <build> && cpack        vornelith_<version>_<arch>.deb with the same files under /usr, and
#                              the notes for the package checker (share/lintian/overrides), which
#                              only a package needs
#
# Folders come from GNUInstallDirs, so -DCMAKE_INSTALL_PREFIX and the CMAKE_INSTALL_*DIR
# variables move them.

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
              ${PROJECT_SOURCE_DIR}/NEWS.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Notes for the package checker about what it misreads in the binaries. They belong to the
# package alone: the component is left out of a plain install and added by CPack below. The
# spelling notes fit what GCC makes of the string constants; for another compiler they would
# match nothing, which the checker reports as a warning of its own.
set(vornelith_overrides "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  file(READ ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides vornelith_overrides)
endif()
if(VORNELITH_STATIC AND NOT VORNELITH_SANITIZE)
  file(READ ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides-static vornelith_static_overrides)
  string(APPEND vornelith_overrides "${vornelith_static_overrides}")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/lintian-overrides "${vornelith_overrides}")
install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vornelith
        COMPONENT package_notes EXCLUDE_FROM_ALL)

# Bash completion, where bash-completion loads it from: one file per command name.
set(vornelith_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/tools/vornelith.bash-completion
        DESTINATION ${vornelith_completions} RENAME vornelith)
install(CODE "file(CREATE_LINK vornelith
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${vornelith_completions}/vornelith-run\" SYMBOLIC)")

# A stripped binary also loses the compilers' .comment notes (the package carries no debug data).
if(CMAKE_OBJCOPY)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  foreach(program vornelith vornelith-run)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
  endforeach()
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
# The package is built from the install rules alone; the sources are not part of it. It holds
# what a plain install puts in place, and the package checker's notes.
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};vornelith;ALL;/"
    "${PROJECT_BINARY_DIR};vornelith;package_notes;/")

set(CPACK_DEBIAN_PACKAGE_NAME vornelith)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vornelith maintainers <maintainers@vornelith.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vornelith applies a delta JSON document to a source document under one of
three modes (add, remove, equal), merges arrays of objects by a key field,
and writes the result in one fixed, sorted, tab-indented form. It also
copies, renames and deletes files.
.
vornelith-run is the command for people and scripts: it checks its
arguments before touching anything, tells failures with the file, line
and column, warns of elements a merge drops, previews a merge as a
unified diff, applies several overlays in one step and exits with a
status that tells success from failure. vornelith itself prints
nothing and records every outcome in the run log vornelith.log.")

# Library dependencies (libc, libstdc++) are computed from the binary where dpkg-shlibdeps is
# available (package dpkg-dev).
find_program(VORNELITH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VORNELITH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
