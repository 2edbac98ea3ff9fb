# Shared by the packaging tests: count failures, say what passed, end with the verdict.
# Sourced by the bash and the zsh tests alike.
failures=0

fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

ok() {
    echo "ok   $*"
}

# Ends the test with status 1 when anything failed; otherwise returns.
finish() {
    [ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
}
