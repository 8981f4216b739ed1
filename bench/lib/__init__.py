# SPDX-License-Identifier: MIT
"""The benchmark's parts, by job; bench/run.py runs them in order."""
