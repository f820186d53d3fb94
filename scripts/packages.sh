# Sourced by setup.sh and fuzz.sh: the Debian packages the build needs, and
# the installation of those missing (as root, or through sudo).

packages="build-essential cmake pkg-config libode-dev zlib1g-dev libpng-dev libsdl2-dev
libgl-dev libgl1-mesa-dri libglx-mesa0 libegl-mesa0 xvfb xauth libfreetype-dev fonts-dejavu-core
libgtest-dev libgmock-dev libbenchmark-dev python3 desktop-file-utils appstream groff-base"

# install_missing PACKAGE...
install_missing() {
    missing=""
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
            missing="$missing $p"
        fi
    done
    if [ -n "$missing" ]; then
        echo "Installing:$missing"
        sudo_cmd=""
        [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
        $sudo_cmd apt-get update -q
        DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q $missing
    fi
}
