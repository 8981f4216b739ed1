# SPDX-License-Identifier: MIT
# Runs in cpack on the staged files before each package is made.
execute_process(COMMAND ${CPACK_LINE_ECHO_STRIP} --remove-section=.comment --remove-section=.note
                ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/line-echo
                COMMAND_ERROR_IS_FATAL ANY)
