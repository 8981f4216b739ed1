# SPDX-License-Identifier: MIT
"""Python's reader of cmake/targets.txt: the columns are named by its line
that begins "# preset", the rows are the lines that are not comments."""
from pathlib import Path

TABLE = Path(__file__).resolve().parent / "targets.txt"


def targets(table=TABLE):
    """A dict for each row, by the columns' names; None for a row with too
    few or too many fields."""
    columns, rows = [], []
    for line in open(table):
        if line.startswith("# preset "):
            columns = line[1:].split()
        elif line.strip() and not line.startswith("#"):
            fields = line.split()
            rows.append(dict(zip(columns, fields)) if len(fields) == len(columns) else None)
    return rows


def target(preset, table=TABLE):
    """The row of a preset."""
    for row in targets(table):
        if row and row["preset"] == preset:
            return row
    raise KeyError(f"{table}: no target {preset}")
