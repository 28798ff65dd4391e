# Sourced by the legs that need a fresh Debian 12 machine.
#
# make_fresh_root WORK_DIR [BASE_TAR]: unpacks a minimal Debian 12 root into
# WORK_DIR/root (set as $fresh_root) with proc, sys and dev mounted, from
# BASE_TAR, made first with debootstrap when it does not exist (default
# WORK_DIR/bookworm-minbase.tar). The mounts go when the shell exits.
# in_fresh_root COMMAND: runs a bash command line there as root with a clean
# environment: no variable of this machine's leaks in.
# Needs root and the Debian mirror (ORVIX_DEBIAN_MIRROR to pick another).

fresh_root_mounts=()
unmount_fresh_root() {
    local i
    for ((i = ${#fresh_root_mounts[@]} - 1; i >= 0; i--)); do
        umount -l "${fresh_root_mounts[i]}" 2>/dev/null || true
    done
    fresh_root_mounts=()
}

make_fresh_root() {
    local work_dir=$1
    local base=${2:-$1/bookworm-minbase.tar}
    local mirror=${ORVIX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
    fresh_root=$work_dir/root
    trap unmount_fresh_root EXIT
    if [ ! -f "$base" ]; then
        rm -rf "$fresh_root"
        mkdir -p "$(dirname "$base")"
        debootstrap --variant=minbase bookworm "$fresh_root" "$mirror" > "$work_dir/debootstrap.log" 2>&1 ||
            { tail -20 "$work_dir/debootstrap.log"; return 1; }
        tar -C "$fresh_root" -cf "$base" .
    fi
    rm -rf "$fresh_root" && mkdir -p "$fresh_root"
    tar -C "$fresh_root" -xf "$base"
    cp /etc/resolv.conf "$fresh_root/etc/resolv.conf" 2>/dev/null || true
    local target
    for target in proc sys dev dev/pts; do
        mkdir -p "$fresh_root/$target"
        case $target in
            proc) mount -t proc proc "$fresh_root/proc" ;;
            sys) mount -t sysfs sys "$fresh_root/sys" ;;
            *) mount --bind "/$target" "$fresh_root/$target" ;;
        esac
        fresh_root_mounts+=("$fresh_root/$target")
    done
}

in_fresh_root() {
    chroot "$fresh_root" /usr/bin/env -i HOME=/root \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 \
        bash -euo pipefail -c "$1"
}
