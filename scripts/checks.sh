# Sourced by the scripts/test-*.sh suites: named checks that count passes and
# failures, and a way to run a step without its chatter.

# Runs a step quietly, showing what it printed only when it fails.
quiet() {
  local log
  log="$(mktemp)"
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

passed=0
failed=0
# check NAME COMMAND...: runs COMMAND and names it when it fails.
check() {
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}

# Prints the count; the status is that of the whole suite.
report() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
