# SPDX-License-Identifier: MIT
# The release, run by the dist target: line-echo-VERSION.tar.gz holding
# exactly what git tracks at HEAD under one top folder, the same bytes from
# any clone at any time and whoever configured (sorted names, owner 0, every
# time stamp the last commit's, gzip without name or time); then the .deb and
# the .rpm; then SHA256SUMS of all three. The packages are built from the
# work tree: with changes that are not committed, they would hold what the
# tarball does not, so no release is made then.
#   cmake -DSOURCE=... -DBUILD=... -DVERSION=... -DGIT=... -DFROM_GIT=...
#         -DPROBLEMS=FILE -DCPACK=... -P dist.cmake
cmake_minimum_required(VERSION 3.19)
if(NOT FROM_GIT)
  message(FATAL_ERROR "dist makes a release from the project's git clone: ${SOURCE} is not the top of one")
endif()
file(READ ${PROBLEMS} problems)
if(problems)
  message(FATAL_ERROR "No release while these stand:\n${problems}")
endif()
execute_process(COMMAND ${GIT} status --porcelain --untracked-files=no WORKING_DIRECTORY ${SOURCE}
                OUTPUT_VARIABLE changes COMMAND_ERROR_IS_FATAL ANY)
if(changes)
  message(FATAL_ERROR "No release with changes that are not committed: the packages would hold "
                      "what the tarball does not. Commit or stash them:\n${changes}")
endif()
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)
find_program(SHA256SUM sha256sum REQUIRED)

set(name line-echo-${VERSION})
set(stage ${BUILD}/dist-stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
execute_process(COMMAND ${GIT} log -1 --format=%ct WORKING_DIRECTORY ${SOURCE}
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# git archive applies export-subst (the commit time in cmake/commit-time).
execute_process(COMMAND ${GIT} -c tar.umask=022 archive --format=tar --prefix=${name}/ -o ${stage}/tracked.tar HEAD
                WORKING_DIRECTORY ${SOURCE} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${TAR} -xf tracked.tar WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ${TAR} --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
                        --mode=u+rw,go-w,go+rX -cf ${name}.tar ${name}
                WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GZIP} -9nf ${name}.tar WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${stage}/${name}.tar.gz ${BUILD}/${name}.tar.gz)
file(REMOVE_RECURSE ${stage})

file(GLOB old ${BUILD}/line-echo_${VERSION}_*.deb ${BUILD}/line-echo-${VERSION}-*.rpm)
if(old)
  file(REMOVE ${old})
endif()
execute_process(COMMAND ${CPACK} -G "DEB;RPM" WORKING_DIRECTORY ${BUILD} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB packages RELATIVE ${BUILD} ${BUILD}/line-echo_${VERSION}_*.deb ${BUILD}/line-echo-${VERSION}-*.rpm)
execute_process(COMMAND ${SHA256SUM} ${name}.tar.gz ${packages} WORKING_DIRECTORY ${BUILD}
                OUTPUT_FILE ${BUILD}/SHA256SUMS COMMAND_ERROR_IS_FATAL ANY)
list(JOIN packages " " names)
message(STATUS "Release in ${BUILD}: ${name}.tar.gz ${names} SHA256SUMS")
