#!/usr/bin/env bash
# Checks that every C++ source and header follows the project's .clang-format; lists the files
# that do not, and how to mend them. Run from anywhere inside the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
bad=()
for f in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        bad+=("$f")
    fi
done
if ((${#bad[@]})); then
    echo "check_format: ${#bad[@]} of ${#files[@]} files differ from .clang-format:" >&2
    printf '    %s\n' "${bad[@]}" >&2
    echo "Mend them with: clang-format -i ${bad[*]}" >&2
    exit 1
fi
echo "check_format: ${#files[@]} files follow .clang-format"
