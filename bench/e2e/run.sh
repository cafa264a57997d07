#!/usr/bin/env bash
# The whole data path, measured side by side with OpenVPN (as root):
#   bash scripts/bench.sh e2e [-t SECONDS] [-r RUNS] [-k]
#
# Two network namespaces joined by a veth pair; on that one pair, in one run:
#   (a) TCP straight over the veth,
#   (b) Quvonet in TLS mode and (c) in plain-TCP mode: the service and the driver
#       host in the client namespace, the test peer as the tunnel server with its TUN
#       bridge in the server namespace,
#   (d) OpenVPN 2.6 (Debian's, run as a program) in TCP mode with a TAP device and
#       AES-128-GCM, on throwaway certificates made here.
# Each is measured with iperf3 (TCP, client -> server), RUNS times in turns; the table
# gives medians, since the machine is shared with other work. Beside the throughput:
# the ping6 round trip across each tunnel, the connect time (Quvonet: CONNECT sent to
# CONNECTED read on the pipe; OpenVPN: start to "Initialization Sequence Completed"),
# the client's CPU time and peak memory over the run, and its CPU and memory at rest.
#
# Everything it makes (namespaces, processes, the work folder) goes when it ends, also
# on failure or Ctrl-C; -k keeps the work folder (logs, certificates) for a look.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)

seconds=5
runs=3
keep=0
while getopts "t:r:k" option; do
    case "$option" in
        t) seconds=$OPTARG ;;
        r) runs=$OPTARG ;;
        k) keep=1 ;;
        *) echo "usage: bench.sh e2e [-t SECONDS] [-r RUNS] [-k]" >&2; exit 2 ;;
    esac
done
if [ "$(id -u)" -ne 0 ]; then
    echo "e2e: needs root (network namespaces, TAP and TUN devices)" >&2
    exit 1
fi
for tool in iperf3 openvpn openssl ip ping python3; do
    command -v "$tool" >/dev/null || { echo "e2e: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done

# --- what the run makes, and its removal ---
work=$(mktemp -d /tmp/quvonet-e2e.XXXXXX)
nsA="qve2e-a-$$"   # the client side: the tunnel clients, iperf3's client
nsB="qve2e-b-$$"   # the server side: the tunnel servers, iperf3's server
pids=()

cleanup() {
    local status=$?
    set +e
    # By process id only, newest first; each gets SIGTERM, then SIGKILL.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    ip netns del "$nsA" 2>/dev/null
    ip netns del "$nsB" 2>/dev/null
    if [ "$keep" = 1 ]; then echo "e2e: kept $work"; else rm -rf "$work"; fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

inA() { ip netns exec "$nsA" "$@"; }
inB() { ip netns exec "$nsB" "$@"; }

# Starts a program in a namespace in the background and remembers its pid (the
# program's own: ip netns exec execs it): start LOGFILE NAMESPACE COMMAND...
started=0
start() {
    local log=$1 ns=$2
    shift 2
    ip netns exec "$ns" "$@" >"$log" 2>&1 &
    started=$!
    pids+=("$started")
}

stop() {
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# Waits up to $1 seconds for the command to succeed.
wait_for() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}

now_ms() { date +%s%3N; }

# --- the namespaces and the veth pair ---
# Documentation addresses only: 192.0.2.0/24 and 2001:db8::/32; nothing leaves the pair.
underA=192.0.2.1
underB=192.0.2.2
ip netns add "$nsA"
ip netns add "$nsB"
ip link add "qve2e$$a" type veth peer name "qve2e$$b"
ip link set "qve2e$$a" netns "$nsA" name veth0
ip link set "qve2e$$b" netns "$nsB" name veth0
for ns in "$nsA" "$nsB"; do
    ip -n "$ns" link set lo up
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0
done
ip -n "$nsA" addr add "$underA/24" dev veth0
ip -n "$nsB" addr add "$underB/24" dev veth0
ip -n "$nsA" -6 addr add 2001:db8:e2e::1/64 dev veth0 nodad
ip -n "$nsB" -6 addr add 2001:db8:e2e::2/64 dev veth0 nodad
ip -n "$nsA" link set veth0 up
ip -n "$nsB" link set veth0 up
wait_for 10 inA ping -c1 -W1 "$underB"

# --- measurements ---
# iperf3 from A to the address in B, once: Mbit/s received.
iperf() {
    local address=$1 tag=$2
    local port=$((5201 + RANDOM % 1000))
    start "$work/iperf3-server-$tag.log" "$nsB" iperf3 -s -1 -B "$address" -p "$port"
    local server=$started
    wait_for 10 inB bash -c "ss -ltn | grep -q ':$port '"
    local json="$work/iperf3-$tag.json"
    if ! inA iperf3 -c "$address" -p "$port" -t "$seconds" -J >"$json" 2>&1; then
        stop "$server"
        echo "nan"
        return
    fi
    stop "$server"
    python3 -c 'import json,sys; print(round(json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"]/1e6, 1))' "$json"
}

# The mean ping6 round trip to the address in ms (100 pings, 10 ms apart).
rtt() {
    inA ping -6 -n -q -c 100 -i 0.01 -W 1 "$1" 2>/dev/null |
        sed -n 's|.*= [0-9.]*/\([0-9.]*\)/.*|\1|p' | head -n1
}

# CPU time (user + system, seconds) and peak resident memory (MB) of a process.
cpu_seconds() {
    local ticks
    ticks=$(getconf CLK_TCK)
    # Fields 14 and 15 after the command name in parentheses.
    sed 's/^.*) //' "/proc/$1/stat" | awk -v t="$ticks" '{printf "%.2f", ($12 + $13) / t}'
}
peak_mb() { awk '/^VmHWM:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
resident_mb() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

# CPU share (%) of a process over a few quiet seconds.
idle_cpu_percent() {
    local pid=$1 quiet=3 before after
    before=$(cpu_seconds "$pid")
    sleep "$quiet"
    after=$(cpu_seconds "$pid")
    python3 -c "import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) / $quiet * 100, 2))" \
        "$before" "$after"
}

median() { python3 -c 'import statistics,sys; v=[float(x) for x in sys.argv[1:] if x not in ("", "nan")]; print(round(statistics.median(v), 2) if v else "n/a")' "$@"; }

# Results per path: throughput samples, ping, connect, CPU, peak, idle CPU, idle RSS.
declare -A mbits rttms connectms cpus peaks idlecpu idlerss

# (a) raw TCP over the veth.
measure_raw() {
    mbits[a]+=" $(iperf "$underB" raw)"
    [ -n "${rttms[a]:-}" ] || rttms[a]=$(rtt 2001:db8:e2e::2)
}

# --- (d) OpenVPN: throwaway PKI and configuration ---
make_pki() {
    local pki="$work/pki"
    mkdir -p "$pki"
    (
        cd "$pki"
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
            -subj "/CN=e2e bench CA" -keyout ca.key -out ca.crt 2>/dev/null
        for who in server client; do
            openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
                -subj "/CN=e2e $who" -keyout "$who.key" -out "$who.csr" 2>/dev/null
            usage=serverAuth
            [ "$who" = client ] && usage=clientAuth
            printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=%s\n' "$usage" \
                >"$who.ext"
            openssl x509 -req -in "$who.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
                -extfile "$who.ext" -out "$who.crt" 2>/dev/null
        done
    )
}

ovpnServer=2001:db8:f00::1
ovpnClient=2001:db8:f00::2
ovpn_config() {
    local role=$1 pki="$work/pki"
    cat <<EOF
dev tap
dev-type tap
proto tcp-$role
port 1194
data-ciphers AES-128-GCM
data-ciphers-fallback AES-128-GCM
ca $pki/ca.crt
cert $pki/$role.crt
key $pki/$role.key
verb 3
EOF
    if [ "$role" = server ]; then
        printf 'tls-server\ndh none\nlocal %s\n' "$underB"
        printf 'ifconfig 198.51.100.1 255.255.255.0\nifconfig-ipv6 %s/64 %s\n' "$ovpnServer" "$ovpnClient"
    else
        printf 'tls-client\nremote-cert-tls server\nremote %s\n' "$underB"
        printf 'ifconfig 198.51.100.2 255.255.255.0\nifconfig-ipv6 %s/64 %s\n' "$ovpnClient" "$ovpnServer"
    fi
}

ovpnServerPid=0
ovpnClientPid=0
start_openvpn() {
    make_pki
    ovpn_config server >"$work/openvpn-server.conf"
    ovpn_config client >"$work/openvpn-client.conf"
    start "$work/openvpn-server.log" "$nsB" openvpn --config "$work/openvpn-server.conf"
    ovpnServerPid=$started
    wait_for 20 inB bash -c "ss -ltn | grep -q ':1194 '" || { echo "e2e: OpenVPN's server did not listen" >&2; return 1; }
    local begin
    begin=$(now_ms)
    start "$work/openvpn-client.log" "$nsA" openvpn --config "$work/openvpn-client.conf"
    ovpnClientPid=$started
    wait_for 30 grep -q "Initialization Sequence Completed" "$work/openvpn-client.log" ||
        { echo "e2e: OpenVPN did not connect" >&2; tail -n 20 "$work/openvpn-client.log" >&2; return 1; }
    connectms[d]=$(($(now_ms) - begin))
    wait_for 20 inA ping -6 -c1 -W1 "$ovpnServer" || { echo "e2e: no ping6 across OpenVPN" >&2; return 1; }
    grep -o "Data Channel: cipher '[^']*'" "$work/openvpn-client.log" | head -n1 >"$work/openvpn-cipher" || true
}

measure_openvpn() {
    mbits[d]+=" $(iperf "$ovpnServer" openvpn)"
    [ -n "${rttms[d]:-}" ] || rttms[d]=$(rtt "$ovpnServer")
}

# --- (b) and (c): Quvonet ---
# The session and the test peer's TUN bridge are not in this tree yet: the rows stay
# empty until they are.
quvonet_available() { return 1; }

# --- the run ---
echo "e2e: iperf3 TCP for ${seconds}s x $runs runs per path (medians; the machine is shared, so figures are noisy)"
start_openvpn
openvpnIdleCpu=$(idle_cpu_percent "$ovpnClientPid")
idlecpu[d]=$openvpnIdleCpu
idlerss[d]=$(resident_mb "$ovpnClientPid")
cpuBefore=$(cpu_seconds "$ovpnClientPid")
for ((run = 1; run <= runs; run++)); do
    echo "e2e: run $run of $runs"
    measure_raw
    measure_openvpn
done
cpus[d]=$(python3 -c "import sys; print(round(float(sys.argv[2]) - float(sys.argv[1]), 2))" \
    "$cpuBefore" "$(cpu_seconds "$ovpnClientPid")")
peaks[d]=$(peak_mb "$ovpnClientPid")

# --- the table ---
for path in a b c d; do mbits[$path]=$(median ${mbits[$path]:-}); done
ratio() { python3 -c 'import sys
try: print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))
except (ValueError, ZeroDivisionError): print("n/a")' "$1" "$2"; }

echo
printf '%-42s %9s %9s %10s %8s %9s %9s %9s\n' path Mbit/s "ping6 ms" "connect" "CPU s" "peak MB" "idle CPU" "idle MB"
row() {
    local path=$1 title=$2
    printf '%-42s %9s %9s %10s %8s %9s %9s %9s\n' "$title" "${mbits[$path]:-n/a}" "${rttms[$path]:-n/a}" \
        "${connectms[$path]:+${connectms[$path]} ms}" "${cpus[$path]:-}" "${peaks[$path]:-}" \
        "${idlecpu[$path]:+${idlecpu[$path]} %}" "${idlerss[$path]:-}"
}
row a "(a) TCP over the veth"
row b "(b) Quvonet, TLS mode"
row c "(c) Quvonet, plain TCP mode"
row d "(d) OpenVPN 2.6, TCP, TAP, AES-128-GCM"
echo
printf 'b/d %s   c/d %s   b/a %s   c/a %s\n' "$(ratio "${mbits[b]}" "${mbits[d]}")" \
    "$(ratio "${mbits[c]}" "${mbits[d]}")" "$(ratio "${mbits[b]}" "${mbits[a]}")" \
    "$(ratio "${mbits[c]}" "${mbits[a]}")"
echo "CPU s and peak MB: the tunnel client over the whole run; idle: the connected client at rest."
[ -s "$work/openvpn-cipher" ] && echo "OpenVPN: $(cat "$work/openvpn-cipher")"
quvonet_available || echo "(b) and (c): not measured: the session and the test peer's TUN bridge are not in this tree yet"
exit 0
