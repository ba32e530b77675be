# Sourced by the other scripts: where the project is, what it needs, and how it is built.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}

# Installs those of the packages in packages.txt that are missing.
install_packages() {
    local missing=() package as_root=()
    while read -r package; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
    done < <(grep -v '^#' "$root/scripts/packages.txt")
    [ ${#missing[@]} -gt 0 ] || return 0

    echo "Installing ${missing[*]}" >&2
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update -qq >&2
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# build PRESET [TARGET...]: builds quietly, and shows the compiler's output only on failure.
build() {
    local preset=$1 log
    shift
    log=$root/build/$preset/build.log
    mkdir -p "$root/build/$preset"
    echo "Building $preset" >&2
    if ! (cd "$root" && cmake --preset "$preset" &&
        cmake --build --preset "$preset" -j "$jobs" ${1:+--target "$@"}) >"$log" 2>&1; then
        grep -v '^\[[0-9]*/[0-9]*\] ' "$log" >&2
        return 1
    fi
}
