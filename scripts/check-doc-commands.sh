#!/usr/bin/env bash
# Runs the test-selecting commands that a Markdown file shows (the README's)
# against a build, so that a renamed suite or a mistyped filter is noticed:
#   - every code line that starts a test executable with --gtest_filter runs,
#     and must pass and run at least one test;
#   - every `ctest ... -R <regex>` code line is listed with -N (a ctest inside
#     ctest would share its log files) and must select at least one test.
# The lines name the build directory "build" (./build/..., --test-dir build);
# it is replaced by BUILD_DIR. The test executables run in their own folder,
# as ctest runs them. Code lines are the indented ones (four spaces).
#   bash scripts/check-doc-commands.sh MARKDOWN BUILD_DIR
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 MARKDOWN BUILD_DIR" >&2
  exit 2
fi
markdown="$1"
build="$(cd "$2" && pwd)" || exit 2

checked=0
failed=0
fail() {
  echo "check-doc-commands: $1"
  failed=$((failed + 1))
}

while IFS= read -r line; do
  command="${line#    }"
  if [[ "$command" =~ ^\./build/([^[:space:]]+)[[:space:]].*--gtest_filter= ]]; then
    executable="$build/${BASH_REMATCH[1]}"
    checked=$((checked + 1))
    if [ ! -x "$executable" ]; then
      fail "not built: $executable (from: $command)"
      continue
    fi
    arguments="${command#./build/${BASH_REMATCH[1]}}"
    output="$(cd "$(dirname "$executable")" && eval "\"\$executable\" $arguments" 2>&1)"
    status=$?
    ran="$(sed -n 's/^\[==========\] \([0-9][0-9]*\) tests\{0,1\} from .* ran\..*$/\1/p' <<<"$output" | tail -n 1)"
    if [ "$status" -ne 0 ]; then
      printf '%s\n' "$output" | tail -n 40
      fail "failed ($status): $command"
    elif [ -z "$ran" ] || [ "$ran" -eq 0 ]; then
      fail "ran no test: $command"
    else
      echo "check-doc-commands: ran $ran test(s): $command"
    fi
  elif [[ "$command" =~ ^ctest[[:space:]].*--test-dir[[:space:]]build[[:space:]].*-R[[:space:]] ]]; then
    checked=$((checked + 1))
    listed="${command/--test-dir build/--test-dir \"\$build\"}"
    output="$(eval "$listed -N" 2>&1)"
    status=$?
    selected="$(sed -n 's/^Total Tests: \([0-9][0-9]*\)$/\1/p' <<<"$output")"
    if [ "$status" -ne 0 ]; then
      printf '%s\n' "$output"
      fail "failed ($status): $command"
    elif [ -z "$selected" ] || [ "$selected" -eq 0 ]; then
      fail "selects no test: $command"
    else
      echo "check-doc-commands: selects $selected test(s): $command"
    fi
  fi
done < <(grep -E '^    (\./build/|ctest )' "$markdown")

if [ "$checked" -eq 0 ]; then
  echo "check-doc-commands: $markdown shows no test command" >&2
  exit 1
fi
if [ "$failed" -ne 0 ]; then
  echo "check-doc-commands: $failed of $checked commands of $markdown failed or ran no test"
  exit 1
fi
echo "check-doc-commands: all $checked test commands of $markdown ran tests"
