# SPDX-License-Identifier: MIT
"""For the workflow-without-checkers packaging check: holds the skip summary
of the ctest run it makes (SUMMARY) to the lines that CONTRIBUTING.md quotes.

usage: python3 summary_quotes.py CONTRIBUTING.md SUMMARY
"""
import re, sys
readme, why = (open(p).read() for p in sys.argv[1:])
quote = readme.split("\n    What did not run, and why:\n", 1)[1].split("\n\n", 1)[0]
wanted = [line.strip() for line in quote.splitlines()] + ["lint-clang-tidy: skipped: clang-tidy is not installed"]
for line in wanted:
    names, detail = line.split(": ", 1)
    if not re.search(rf"^  (.*, )?{re.escape(names)}(, .*)?: {re.escape(detail)}$", why, re.M):
        print(f"FAIL: the summary does not say: {line}")
        sys.exit(1)
