# Counted checks for the shell tests: `check NAME COMMAND...` runs the command, prints "ok" or
# "FAILED" with its output, and counts it in $passed or $failed. Needs $work, a scratch folder.
passed=0
failed=0
check() {  # NAME COMMAND...: one check
  local name=$1
  shift
  if "$@" >"$work/check.txt" 2>&1; then
    passed=$((passed + 1))
    echo "ok     $name"
  else
    failed=$((failed + 1))
    echo "FAILED $name"
    sed 's/^/       /' "$work/check.txt" | head -n 40
  fi
}
