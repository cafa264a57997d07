#!/usr/bin/env bash
# The local demo: the whole path from the service to a real IPv6 stack, on this machine
# alone. It sets up and builds, makes two network namespaces joined by a veth pair
# (scripts/netns-pair.sh), runs the test peer (broker and tunnel server, its side of the
# tunnel bridged to a TUN device) in the server namespace, and the driver host and
# "qvservice -d" in the client namespace on a throw-away installation whose connection
# "home" names that peer and connects at start. Once the adapter has its address it shows
# the adapter and a ping6 across the tunnel both ways; then it ends every process it
# started (by process id), deletes the namespaces and prints the service's log.
#
# Usage: sudo bash scripts/demo.sh
#   DEMO_CONNECT_SECONDS=N  how long the connection may take to come up (default 30)
#   HOLD=1                  keep the tunnel up until Ctrl-C (to try it by hand)
#   KEEP=1                  keep the demo folder (configuration, log, peer transcript)
set -euo pipefail
cd "$(dirname "$0")/.."
connect_seconds=${DEMO_CONNECT_SECONDS:-30}

say() { echo "demo: $*"; }
fail() {
    echo "demo: FAILED: $*" >&2
    exit 1
}

if [ "$(id -u)" != 0 ]; then
    fail "needs root (network namespaces, a TUN device and the adapter's TAP device): sudo bash scripts/demo.sh"
fi

say "setting up and building (scripts/setup.sh, scripts/build.sh default)"
bash scripts/setup.sh
bash scripts/build.sh default
build=build/default
ip_cmd=$(command -v ip || echo /usr/sbin/ip)
ping_cmd=$(command -v ping || echo /usr/bin/ping)

demo=$(mktemp -d /tmp/quvonet-demo.XXXXXX)
pair="qvd$$"
server_ns="$pair-s"
client_ns="$pair-c"
pids=()
names=()

# Ends one process we started: SIGTERM, up to ten seconds, then SIGKILL.
stop_process() {
    local pid=$1 name=$2
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return; }
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        say "$name (pid $pid) did not end on SIGTERM; SIGKILL"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

print_log() {
    local log="$QUVONET_DOCUMENTS_DIR/Quvo/quvonet.log"
    [ -f "$log" ] || { say "the service wrote no log"; return; }
    say "the shared log $log (UTF-16LE):"
    python3 - "$log" <<'PY'
import sys
with open(sys.argv[1], "rb") as f:
    sys.stdout.write(f.read().decode("utf-16-le", "replace").replace("\r\n", "\n"))
PY
}

cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    say "cleaning up"
    # The service first (it takes its adapter down), then the driver host, then the peer.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_process "${pids[i]}" "${names[i]}"; done
    bash scripts/netns-pair.sh down "$pair" || true
    print_log
    if [ "${KEEP:-0}" = 1 ]; then say "kept $demo"; else rm -rf "$demo"; fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a program in a namespace in the background; its output goes to a file.
start_in() {
    local ns=$1 name=$2
    shift 2
    "$ip_cmd" netns exec "$ns" "$@" >"$demo/$name.out" 2>&1 </dev/null &
    pids+=($!)
    names+=("$name")
    say "started $name in $ns (pid $!)"
}

running() { kill -0 "${pids[$1]}" 2>/dev/null; }

# The service's folders, all inside the demo folder; the DNS servers that the service
# gives the adapter go to a resolv.conf of the demo's own, not the machine's.
export QUVONET_RUNTIME_DIR="$demo/run" QUVONET_STATE_DIR="$demo/state" QUVONET_DOCUMENTS_DIR="$demo/docs"
export QUVONET_RESOLV_CONF="$demo/resolv.conf"
echo "# the demo's resolver configuration (the service writes its block here)" >"$QUVONET_RESOLV_CONF"

say "making the network namespaces $server_ns and $client_ns"
bash scripts/netns-pair.sh up "$pair"

say "starting the test peer (broker and tunnel server, bridged to qvtun0) in $server_ns"
start_in "$server_ns" peer "$build/tests/peers/tunnel_peer/qv_tunnel_peer" \
    --listen 192.0.2.1 --broker-address 192.0.2.1 --kind ppp \
    --account alice@example.com --password connection-secret-1 \
    --ipaddr 2001:db8:1::/64 --routes 2001:db8:1::/48 --dns 2001:db8:1::53 \
    --frames tun:qvtun0 --quiet-frames --keepalive-ms 20000 \
    --ready "$demo/peer.ready" --transcript "$demo/peer.transcript"
for _ in $(seq 100); do
    [ -s "$demo/peer.ready" ] && break
    running 0 || fail "the peer ended at start: $(cat "$demo/peer.out")"
    sleep 0.1
done
[ -s "$demo/peer.ready" ] || fail "the peer did not come up within 10 s"
broker_port=$(awk '$1 == "broker" { print $2 }' "$demo/peer.ready")
broker="http://192.0.2.1:$broker_port/broker"
say "the broker listens at $broker"

# The installation folder is also the configuration folder: the programs, their language
# folders and the three documents, with one connection ("home": that broker, PPP over
# plain TCP, connected at start) and the adapter's device node, as the package adds it.
install="$demo/opt/quvonet"
mkdir -p "$install"
cp -r "$build/bin/." "$install/"
echo "1.0.0.0" >"$install/VersionNum"
adapter_line=$("$build/tests/peers/qv_sample_config" "$install" keepconnect --broker "$broker" \
    --layer ppp --plain --retry-time 10 --adapter)
adapter=$(awk '$1 == "adapter" { print $2 }' <<<"$adapter_line")
[ -n "$adapter" ] || fail "no adapter device node was added"
say "wrote the configuration to $install; the adapter will be $adapter"

say "starting the driver host in $client_ns"
start_in "$client_ns" qvdrvhost "$install/qvdrvhost"
for _ in $(seq 100); do
    "$ip_cmd" -n "$client_ns" link show "$adapter" >/dev/null 2>&1 && break
    running 1 || fail "the driver host ended: $(cat "$demo/qvdrvhost.out")"
    sleep 0.1
done
"$ip_cmd" -n "$client_ns" link show "$adapter" >/dev/null 2>&1 || fail "the driver host made no $adapter within 10 s"
say "the adapter $adapter is there"

say "starting qvservice -d in $client_ns; it connects \"home\" at start"
start_in "$client_ns" qvservice "$install/qvservice" -d

# Waits for the assigned address on the adapter, telling what the peer saw meanwhile.
seen_broker=0
seen_link=0
connected=0
for ((tenth = 0; tenth < connect_seconds * 10; tenth++)); do
    if [ "$seen_broker" = 0 ] && grep -q '^b[0-9]* C ' "$demo/peer.transcript" 2>/dev/null; then
        seen_broker=1
        say "the service asked the broker"
    fi
    if [ "$seen_link" = 0 ] && grep -q '^c[0-9]* E linked' "$demo/peer.transcript" 2>/dev/null; then
        seen_link=1
        say "the tunnel is linked"
    fi
    if "$ip_cmd" -n "$client_ns" -6 address show dev "$adapter" 2>/dev/null | grep -q 'inet6 2001:db8:1::1/'; then
        connected=1
        break
    fi
    running 2 || fail "qvservice ended: $(cat "$demo/qvservice.out")"
    running 1 || fail "the driver host ended: $(cat "$demo/qvdrvhost.out")"
    running 0 || fail "the peer ended: $(cat "$demo/peer.out")"
    if ((tenth > 0 && tenth % 50 == 0)); then say "waiting for the connection ($((tenth / 10)) of ${connect_seconds} s)"; fi
    sleep 0.1
done
if [ "$connected" = 0 ]; then
    say "what the peer saw (its transcript, last lines):"
    tail -n 20 "$demo/peer.transcript" 2>/dev/null || true
    fail "the connection did not come up within ${connect_seconds} s (the adapter has no 2001:db8:1::1)"
fi

say "connected; the adapter in $client_ns:"
"$ip_cmd" -n "$client_ns" -br address show dev "$adapter"
"$ip_cmd" -n "$client_ns" -6 route show dev "$adapter"
say "the resolver configuration the service wrote ($QUVONET_RESOLV_CONF):"
cat "$QUVONET_RESOLV_CONF"

say "ping6 from the client namespace to the tunnel server's end 2001:db8:1::2:"
"$ip_cmd" netns exec "$client_ns" "$ping_cmd" -6 -n -c 3 -w 10 2001:db8:1::2 || fail "no ping6 across the tunnel"
say "ping6 from the server namespace to the adapter's address 2001:db8:1::1:"
"$ip_cmd" netns exec "$server_ns" "$ping_cmd" -6 -n -c 3 -w 10 2001:db8:1::1 || fail "no ping6 back across the tunnel"

if [ "${HOLD:-0}" = 1 ]; then
    say "the tunnel stays up until Ctrl-C; try: sudo ip netns exec $client_ns ping -6 2001:db8:1::2"
    while running 2; do sleep 1; done
fi
say "the demo worked"
