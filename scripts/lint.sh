#!/usr/bin/env bash
# Lint gate: clang-format 14 on every tracked *.cpp/*.h, clang-tidy 14 on every tracked *.cpp
# with the build's compile database; any finding fails. Run after a full build, so the
# generated moc files exist.
#   BUILD         build tree with compile_commands.json (default: build)
#   LINT_EXCLUDE  space-separated git pathspecs left out, e.g. 'libvelorin/ editor/brush.*';
#                 findings inside the headers they match are not counted either
#   LINT_TIDY_SKIP  space-separated files that are format-checked only: units that only
#                 another build configuration compiles (the fuzz target)
#   LINT_JOBS     parallel clang-tidy processes (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
LINT_EXCLUDE=${LINT_EXCLUDE:-}
LINT_TIDY_SKIP=${LINT_TIDY_SKIP:-}
LINT_JOBS=${LINT_JOBS:-$(nproc)}
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
CLANG_TIDY=${CLANG_TIDY:-clang-tidy-14}

for tool in "$CLANG_FORMAT" "$CLANG_TIDY"; do
    command -v "$tool" >/dev/null || { echo "lint: $tool not found (make setup)" >&2; exit 2; }
done
if [ ! -f "$BUILD/compile_commands.json" ]; then
    echo "lint: no $BUILD/compile_commands.json; build first (make build BUILD=$BUILD)" >&2
    exit 2
fi

pathspecs=()
for p in $LINT_EXCLUDE; do
    pathspecs+=(":(exclude)$p")
done
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' "${pathspecs[@]}")
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' |
    grep -v -x -F -f <(printf '%s\n' $LINT_TIDY_SKIP) || true)
if [ ${#sources[@]} -eq 0 ]; then
    echo "lint: no files left to check" >&2
    exit 2
fi

status=0
echo "lint: clang-format on ${#sources[@]} files"
"$CLANG_FORMAT" --dry-run --Werror "${sources[@]}" || status=1

# Every unit must be in the compile database, or clang-tidy would guess its flags; one that
# is not counts as a finding. Debian's interpreter, as for every Python script of ours.
missing=$(/usr/bin/python3 - "$BUILD/compile_commands.json" "${units[@]}" <<'EOF'
import json, os, sys
known = {os.path.realpath(e["file"]) for e in json.load(open(sys.argv[1]))}
print("\n".join(f for f in sys.argv[2:] if os.path.realpath(f) not in known))
EOF
)
if [ -n "$missing" ]; then
    echo "lint: not in $BUILD/compile_commands.json (configure with their options):" >&2
    echo "$missing" >&2
    status=1
    mapfile -t units < <(printf '%s\n' "${units[@]}" | grep -v -x -F -f <(echo "$missing"))
fi

# With exclusions, only diagnostics in the files still checked count: a line filter naming
# each of them drops what an excluded header would report through its includers.
tidy_args=(-p "$BUILD" --quiet "--warnings-as-errors=*")
if [ -n "$LINT_EXCLUDE" ]; then
    filter=$(printf '{"name":"/%s"},' "${sources[@]}")
    tidy_args+=("--line-filter=[${filter%,}]")
fi

# clang 14 cannot parse the headers of libtorch 1.13 in C++20 (it errs inside them, where g++ 12
# compiles them cleanly), so in the units compiled against them only findings located in our own
# files count; everything else of such a unit is checked as usual.
LINT_ENGINE_UNITS=$(/usr/bin/python3 - "$BUILD/compile_commands.json" <<'EOF'
import json, os, sys
for e in json.load(open(sys.argv[1])):
    if "torch/csrc/api/include" in e["command"]:
        print(os.path.relpath(os.path.realpath(e["file"])))
EOF
)
export LINT_ENGINE_UNITS LINT_ROOT=$PWD

echo "lint: clang-tidy on ${#units[@]} files, $LINT_JOBS at a time"
# One process per file (xargs appends its name to the options); its report is printed whole,
# so parallel reports do not interleave.
export CLANG_TIDY
# shellcheck disable=SC2016 # the inner script expands its own arguments
printf '%s\0' "${units[@]}" |
    xargs -0 -P "$LINT_JOBS" -n 1 bash -c '
        out=$("$CLANG_TIDY" "$@" 2>&1) && rc=0 || rc=$?
        out=$(grep -v -E "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$" <<<"$out")
        if grep -q -x -F -e "${!#}" <<<"$LINT_ENGINE_UNITS"; then
            out=$(awk -v root="$LINT_ROOT/" "
                /^[^ ]+:[0-9]+:[0-9]+: (error|warning|note):/ { keep = index(\$0, root) == 1 }
                keep" <<<"$out")
            rc=$(grep -q -E ": (error|warning):" <<<"$out" && echo 1 || echo 0)
        fi
        if [ -n "$out" ]; then printf "%s\n" "$out"; fi
        exit $((rc != 0))' lint-unit "${tidy_args[@]}" ||
    status=1

if [ $status -ne 0 ]; then
    echo "lint: findings above" >&2
else
    echo "lint: clean"
fi
exit $status
