# Sourced by the scripts here: cmake_build DIR [ARGS...] runs cmake --build DIR ARGS. Under
# scripts/test.sh, which runs its builds side by side, every build takes its compile jobs from
# one pool of job slots shared by all of them (GNU make's jobserver: CORVANE_JOBSERVER is
# "READ_FD,WRITE_FD" of its named pipe CORVANE_JOBSERVER_FIFO), so that together they keep
# the cores busy without crowding them; run on its own, a build uses -j $(nproc).
cmake_build() {
    local dir=$1
    shift
    if [ -z "${CORVANE_JOBSERVER:-}" ]; then
        cmake --build "$dir" -j "$(nproc)" "$@"
        return
    fi
    local fd token status=0
    # The one job make runs without asking the pool is paid for here, and given back after,
    # through a descriptor of this function's own: make switches its own to non-blocking.
    exec {fd}<>"$CORVANE_JOBSERVER_FIFO"
    read -r -N 1 -u "$fd" token
    MAKEFLAGS=" -j --jobserver-auth=$CORVANE_JOBSERVER" cmake --build "$dir" "$@" || status=$?
    printf '%s' "$token" >&"$fd"
    exec {fd}>&-
    return "$status"
}

# jobserver_start N FIFO: makes a pool of N slots, a named pipe at FIFO, for the cmake_build
# calls of this shell and its children (the pool's descriptors stay open in them).
jobserver_start() {
    local read_fd write_fd
    rm -f "$2"
    mkfifo -m 600 "$2"
    exec {read_fd}<>"$2" {write_fd}<>"$2"
    head -c "$1" /dev/zero | tr '\0' '+' >&"$write_fd"
    export CORVANE_JOBSERVER="$read_fd,$write_fd" CORVANE_JOBSERVER_FIFO="$2"
}
