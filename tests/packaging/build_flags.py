# SPDX-License-Identifier: MIT
"""For the hardening packaging check: the flags that the build compiled
line-echo with (optimisation, definitions, code generation, standard), from
compile_commands.json, quoted for the shell.

usage: python3 build_flags.py BUILD_DIR/compile_commands.json
"""
import json, shlex, sys
cmd = next(e for e in json.load(open(sys.argv[1])) if "CMakeFiles/line-echo.dir/" in e["command"])
print(shlex.join(a for a in shlex.split(cmd["command"])[1:] if a.startswith(("-O", "-D", "-U", "-f", "-std"))))
