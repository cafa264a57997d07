#!/usr/bin/env bash
# Two network namespaces joined by a veth pair, for the local demo and the tunnel
# benchmarks (the same topology as the tests' fixture, tests/support/tunnel_netns.h):
#
#   NAME-s (server)                                NAME-c (client)
#   qvs0  192.0.2.1/24  2001:db8:ffff::1/64  <->   qvc0  192.0.2.2/24  2001:db8:ffff::2/64
#   qvtun0  2001:db8:1::2/64, a persistent TUN device that qv_tunnel_peer attaches to with
#           --frames tun:qvtun0 (left out with --no-tun, e.g. for another VPN's own device)
#
# The test peer there serves 2001:db8:1::/64 (the client takes 2001:db8:1::1), the route
# 2001:db8:1::/48 and the DNS server 2001:db8:1::53. Nothing leaves the two namespaces.
#
# Usage (as root):
#   netns-pair.sh up NAME [--no-tun]     makes the pair (fails if NAME-s or NAME-c exists)
#   netns-pair.sh down NAME              deletes both namespaces (end their processes first)
#   netns-pair.sh exec NAME s|c CMD...   runs a command in the server or client namespace
#   netns-pair.sh show NAME              the addresses and routes of both
# NAME: up to 12 letters, digits or underscores.
set -euo pipefail

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

ip_cmd=$(command -v ip || echo /usr/sbin/ip)

check_name() {
    [[ "${1:-}" =~ ^[A-Za-z0-9_]{1,12}$ ]] || { echo "netns-pair.sh: bad name '${1:-}'" >&2; exit 2; }
}

exists() { [ -e "/run/netns/$1" ]; }

down() {
    local name=$1 ns
    for ns in "$name-s" "$name-c"; do
        exists "$ns" || continue
        local pids
        pids=$("$ip_cmd" netns pids "$ns" 2>/dev/null | tr '\n' ' ' || true)
        if [ -n "$pids" ]; then
            echo "netns-pair.sh: processes still run in $ns (pids $pids); it lives on until they end" >&2
        fi
        "$ip_cmd" netns del "$ns"
    done
}

up() {
    local name=$1 tun=1
    [ "${2:-}" = --no-tun ] && tun=0
    local s="$name-s" c="$name-c"
    if exists "$s" || exists "$c"; then
        echo "netns-pair.sh: $s or $c exists already" >&2
        exit 1
    fi
    # Whatever was made goes again when a step fails.
    trap 'down "$name"' ERR
    "$ip_cmd" netns add "$s"
    "$ip_cmd" netns add "$c"
    "$ip_cmd" -n "$s" link set lo up
    "$ip_cmd" -n "$c" link set lo up
    # Made inside the server namespace, its other end moved straight to the client's:
    # nothing appears in the machine's own namespace.
    "$ip_cmd" -n "$s" link add qvs0 type veth peer name qvc0 netns "$c"
    "$ip_cmd" -n "$s" address add 192.0.2.1/24 dev qvs0
    "$ip_cmd" -n "$s" -6 address add 2001:db8:ffff::1/64 dev qvs0 nodad
    "$ip_cmd" -n "$s" link set qvs0 up
    "$ip_cmd" -n "$c" address add 192.0.2.2/24 dev qvc0
    "$ip_cmd" -n "$c" -6 address add 2001:db8:ffff::2/64 dev qvc0 nodad
    "$ip_cmd" -n "$c" link set qvc0 up
    if [ "$tun" = 1 ]; then
        "$ip_cmd" -n "$s" tuntap add dev qvtun0 mode tun
        "$ip_cmd" -n "$s" -6 address add 2001:db8:1::2/64 dev qvtun0 nodad
        "$ip_cmd" -n "$s" link set qvtun0 mtu 1500 up
    fi
    # The carrier, and with it the link-local addresses that make IPv6 count as active,
    # comes up to a second after the link is set up.
    local tries
    for tries in $(seq 50); do
        "$ip_cmd" -n "$c" -6 address show dev qvc0 scope link | grep -q fe80 && break
        sleep 0.1
    done
    trap - ERR
    echo "netns-pair.sh: $s (192.0.2.1, 2001:db8:ffff::1$([ "$tun" = 1 ] && echo ', qvtun0 2001:db8:1::2')) <-> $c (192.0.2.2, 2001:db8:ffff::2)"
}

show() {
    local ns
    for ns in "$1-s" "$1-c"; do
        echo "== $ns"
        "$ip_cmd" -n "$ns" -br address show
        "$ip_cmd" -n "$ns" -6 route show
    done
}

[ $# -ge 2 ] || usage
command=$1 name=$2
shift 2
check_name "$name"
if [ "$(id -u)" != 0 ]; then
    echo "netns-pair.sh: needs root (network namespaces)" >&2
    exit 1
fi
case "$command" in
    up) up "$name" "$@" ;;
    down) down "$name" ;;
    show) show "$name" ;;
    exec)
        [ $# -ge 2 ] || usage
        side=$1
        shift
        case "$side" in
            s | server) exec "$ip_cmd" netns exec "$name-s" "$@" ;;
            c | client) exec "$ip_cmd" netns exec "$name-c" "$@" ;;
            *) usage ;;
        esac
        ;;
    *) usage ;;
esac
