#!/usr/bin/env bash
# Installs every Debian package the build and the tests need (idempotent), and
# unpacks V8 from Debian's libnode into third_party/libnode without installing it:
# libnode-dev cannot be installed beside the machine's own Node.js package.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

packages=$(cat scripts/packages/*.list | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

missing=()
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update -qq
    # tshark's package asks whether non-root users may capture: no.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

libnode_dir=third_party/libnode
if [ ! -f "$libnode_dir/.complete" ]; then
    echo "setup: unpacking libnode into $libnode_dir"
    rm -rf "$libnode_dir"
    mkdir -p "$libnode_dir/debs"
    (cd "$libnode_dir/debs" && apt-get download libnode108 libnode-dev >/dev/null)
    for deb in "$libnode_dir"/debs/*.deb; do dpkg -x "$deb" "$libnode_dir"; done
    touch "$libnode_dir/.complete"
fi
