# SPDX-License-Identifier: MIT
# The shell's reader of cmake/targets.txt, sourced by bash: the columns are
# named by its line that begins "# preset", the rows are the lines that are
# not comments.

targets_table=$(dirname "${BASH_SOURCE[0]}")/targets.txt

# target_presets: the preset of every row, one a line.
target_presets() {
  grep -v '^[[:space:]]*\(#\|$\)' "$targets_table" | awk '{ print $1 }'
}

# target_where COLUMN VALUE: target_<column> set to the fields of the first
# row whose COLUMN is VALUE; status 1 where no row is.
target_where() {
  local line columns=() fields=() i at=-1
  while IFS= read -r line; do
    case $line in
    '# preset '*) read -r -a columns <<< "${line#\# }" ;;
    '#'* | '') ;;
    *)
      if [ "$at" -lt 0 ]; then
        for i in "${!columns[@]}"; do
          [ "${columns[i]}" != "$1" ] || at=$i
        done
        [ "$at" -ge 0 ] || { echo "$targets_table: no column $1" >&2; exit 2; }
      fi
      read -r -a fields <<< "$line"
      if [ ${#fields[@]} -ne ${#columns[@]} ]; then
        echo "$targets_table: ${#fields[@]} fields where its header names ${#columns[@]}: $line" >&2
        exit 2
      fi
      if [ "${fields[at]}" = "$2" ]; then
        for i in "${!columns[@]}"; do
          printf -v "target_${columns[i]}" '%s' "${fields[i]}"
        done
        return 0
      fi
      ;;
    esac
  done < "$targets_table"
  return 1
}

# target PRESET: target_<column> set to the fields of PRESET's row.
target() {
  target_where preset "$1" || { echo "$targets_table: no target $1" >&2; exit 2; }
}

# target_runs_here: whether this machine runs the binaries of the target last
# read itself, without an emulator, as its runs_on column says.
target_runs_here() {
  case ,$target_runs_on, in
  *,"$(uname -m)",*) return 0 ;;
  *) return 1 ;;
  esac
}
