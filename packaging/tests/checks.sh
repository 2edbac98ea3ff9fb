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

# cpack_deb <build dir> <folder>: builds the .deb with `cpack -G DEB` from the build tree into
# the folder (cpack's output in <folder>/cpack.log) and sets deb to its path. Fails, and
# returns 1, when cpack fails or makes other than one package. Bash only.
cpack_deb() {
    if ! cpack -G DEB --config "$1/CPackConfig.cmake" -B "$2" >"$2/cpack.log" 2>&1; then
        cat "$2/cpack.log"
        fail "cpack failed"
        return 1
    fi
    shopt -s nullglob
    local debs=("$2"/*.deb)
    [ ${#debs[@]} -eq 1 ] || { fail "cpack made ${#debs[@]} packages"; return 1; }
    deb=${debs[0]}
}
