# Sourced by the scripts here: installs Debian packages that are not installed yet.
# Usage: ensure_packages NAME...
ensure_packages() {
    local missing=() name
    for name in "$@"; do
        dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$name")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: missing packages: ${missing[*]}; install them or run this as root" >&2
        return 1
    fi
    echo "installing: ${missing[*]}" >&2
    # Another apt run (a second build, an unattended upgrade) may hold the lock for a while.
    apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends "${missing[@]}"
}
