#!/usr/bin/env bash
# Builds the threading tests with ThreadSanitizer in BUILD_DIR and runs them; any report
# stops the run and fails it. Usage: scripts/tsan.sh BUILD_DIR
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$1
cd "$(dirname "$0")/.."
. scripts/jobserver.sh

cmake --preset tsan -B "$build"
cmake_build "$build" --target thread_tests

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
"$build/tests/thread_tests"
