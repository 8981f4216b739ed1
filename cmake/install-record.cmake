# SPDX-License-Identifier: MIT
# Run by `cmake --install` twice: before the files go in (STEP begin), to
# note which of the install folders and their parents do not exist yet, and
# after (STEP end), to write the record that uninstall.cmake reads: one per
# destination (DESTDIR and prefix), in RECORDS, with each file's SHA-256.
# CMake's own install_manifest.txt is one file per build folder, which the
# next install or package build overwrites: it cannot say what an install
# of last week put where.
# Set by the caller: STEP, RECORDS, DIRS (the install folders as configured,
# relative to the prefix or absolute).
# A relative prefix is taken from the folder the install runs in, as CMake takes it.
get_filename_component(line_echo_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(line_echo_root "$ENV{DESTDIR}${line_echo_prefix}")

# cpack installs into a staging folder of its own, which is no one's install.
if(line_echo_root MATCHES "/_CPack_Packages/")
  return()
endif()

if(STEP STREQUAL "begin")
  set(line_echo_new_dirs "")
  foreach(dir IN LISTS DIRS)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${line_echo_prefix}/${dir}")
    endif()
    set(dir "$ENV{DESTDIR}${dir}")
    while(NOT dir STREQUAL "/" AND NOT dir STREQUAL "" AND NOT EXISTS "${dir}")
      list(APPEND line_echo_new_dirs "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES line_echo_new_dirs)
  return()
endif()

string(MD5 line_echo_key "$ENV{DESTDIR}\n${line_echo_prefix}")
set(line_echo_record "${RECORDS}/${line_echo_key}.txt")
# Installed again to the same place: the record keeps what the earlier
# install put there too (a changed folder leaves the old files behind).
set(line_echo_files "")
set(line_echo_dirs "${line_echo_new_dirs}")
if(EXISTS "${line_echo_record}")
  file(STRINGS "${line_echo_record}" line_echo_lines)
  foreach(line IN LISTS line_echo_lines)
    if(line MATCHES "^file [0-9a-f]+ (.*)$")
      list(APPEND line_echo_files "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^dir (.*)$")
      list(APPEND line_echo_dirs "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
# CMake lists what it installed without DESTDIR, and below a relative
# prefix as it was given.
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  get_filename_component(file "${file}" ABSOLUTE)
  list(APPEND line_echo_files "$ENV{DESTDIR}${file}")
endforeach()
list(REMOVE_DUPLICATES line_echo_files)
list(REMOVE_DUPLICATES line_echo_dirs)
set(line_echo_text "# line-echo install: the files it put there, with the SHA-256 of each as installed,\n"
                   "# and the folders it made. Removed by: cmake -DPREFIX=PREFIX -P uninstall.cmake\n"
                   "prefix ${line_echo_prefix}\ndestdir $ENV{DESTDIR}\n")
foreach(file IN LISTS line_echo_files)
  if(EXISTS "${file}")
    file(SHA256 "${file}" sum)
    string(APPEND line_echo_text "file ${sum} ${file}\n")
  endif()
endforeach()
foreach(dir IN LISTS line_echo_dirs)
  string(APPEND line_echo_text "dir ${dir}\n")
endforeach()
file(MAKE_DIRECTORY "${RECORDS}")
file(WRITE "${line_echo_record}" ${line_echo_text})
message(STATUS "Install recorded in ${line_echo_record}")
