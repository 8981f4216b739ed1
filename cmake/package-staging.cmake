# SPDX-License-Identifier: MIT
# Runs in cpack on the staged files before each package is made: strips the
# binary once, as dh_strip does (symbols, and the compiler's name and version
# too), compresses the manual page as both formats want it (gzip -9n: no name,
# no time stamp), adds the files of that format alone, and fixes every mode.
# The folders CPACK_LINE_ECHO_* are in full: below root as the package holds them.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(NOT CPACK_LINE_ECHO_GZIP)
  message(FATAL_ERROR "packages need gzip, which was not found when line-echo was configured")
endif()
execute_process(COMMAND ${CPACK_LINE_ECHO_STRIP} --remove-section=.comment --remove-section=.note
                        ${root}${CPACK_LINE_ECHO_BINDIR}/line-echo
                COMMAND_ERROR_IS_FATAL ANY)

function(gzip_in dir file)
  execute_process(COMMAND ${CPACK_LINE_ECHO_GZIP} -9nf ${file} WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
gzip_in(${root}${CPACK_LINE_ECHO_MANDIR}/man1 line-echo.1)
# The RPM lists what went to an absolute install folder by the name it was
# installed under.
string(REPLACE "/man1/line-echo.1;" "/man1/line-echo.1.gz;" CPACK_ABSOLUTE_DESTINATION_FILES
       "${CPACK_ABSOLUTE_DESTINATION_FILES};")
string(REGEX REPLACE ";$" "" CPACK_ABSOLUTE_DESTINATION_FILES "${CPACK_ABSOLUTE_DESTINATION_FILES}")

if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian's copyright file carries the license, in the format Debian reads;
  # the package's version is native-style, so its changelog.gz is the Debian
  # changelog, made from NEWS.md with the same entries: NEWS.md itself would
  # be a second copy.
  set(doc ${root}${CPACK_LINE_ECHO_DOCDIR})
  file(REMOVE ${doc}/LICENSE ${doc}/NEWS.md)
  list(GET CPACK_LINE_ECHO_DEBIAN_FILES 0 copyright)
  list(GET CPACK_LINE_ECHO_DEBIAN_FILES 1 changelog)
  file(COPY ${copyright} ${changelog} DESTINATION ${doc})
  gzip_in(${doc} changelog)
endif()

# The modes are the package's, not the builder's umask: directories 0755,
# files 0644, the binary 0755.
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(path ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${staged})
  if(IS_SYMLINK ${path})
    continue()
  elseif(IS_DIRECTORY ${path})
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
file(CHMOD ${root}${CPACK_LINE_ECHO_BINDIR}/line-echo
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# rpm only lowers times later than SOURCE_DATE_EPOCH; one taken from the
# release date can be later than the files, which would keep their own times.
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH, which package-config.cmake sets.
string(TIMESTAMP stamp "%Y%m%d%H%M.%S" UTC)
set(ENV{TZ} UTC0)
execute_process(COMMAND touch -t ${stamp} ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${staged} COMMAND_ERROR_IS_FATAL ANY)
