# SPDX-License-Identifier: MIT
# What `cmake --install` puts where. A plain install is what every system
# takes: the binary, the manual page as it is (each distribution compresses
# it its own way), the license and the README. Each package adds its own
# files as it is staged (cmake/package-staging.cmake).
include(GNUInstallDirs)

# Every install is recorded on its own, in the build folder, for
# build/uninstall.cmake to remove exactly that install's files later.
set(line_echo_records ${PROJECT_BINARY_DIR}/installs)
set(line_echo_record_args "set(RECORDS \"${line_echo_records}\")
set(DIRS \"${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_MANDIR}/man1;${CMAKE_INSTALL_DOCDIR}\")")
install(CODE "${line_echo_record_args}\nset(STEP begin)\ninclude(\"${PROJECT_SOURCE_DIR}/cmake/install-record.cmake\")")
install(TARGETS line-echo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/line-echo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${line_echo_readme} DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(LINE_ECHO_INSTALL_LICENSE_NEWS)
  install(FILES LICENSE NEWS.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(CODE "${line_echo_record_args}\nset(STEP end)\ninclude(\"${PROJECT_SOURCE_DIR}/cmake/install-record.cmake\")")
configure_file(${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake.in uninstall.cmake @ONLY)
