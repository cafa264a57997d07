#!/usr/bin/env bash
# The whole data path, measured side by side with OpenVPN (as root):
#   bash scripts/bench.sh e2e [-t SECONDS] [-r RUNS] [-k] [-n]
#
# Two network namespaces joined by a veth pair (scripts/netns-pair.sh); on that one
# pair, in one run:
#   (a) TCP straight over the veth,
#   (b) Quvonet in TLS mode and (c) in plain-TCP mode: qvdrvhost and "qvservice -d" in
#       the client namespace, the test peer (broker and tunnel server, bridged to the
#       TUN device qvtun0) in the server namespace, connected by a CONNECT on the pipe,
#   (d) OpenVPN 2.6 (Debian's, run as a program) in TCP mode with a TAP device and
#       AES-128-GCM, on throwaway certificates made here.
# Each is measured with iperf3 (TCP, client -> server), RUNS times in turns; the table
# gives medians, since the machine is shared with other work. Beside the throughput:
# the ping6 round trip across each tunnel (the median of 200 pings), the connect time
# (Quvonet: CONNECT sent to CONNECTED read on the pipe; OpenVPN: start to "Initialization
# Sequence Completed"), the client's CPU time and peak memory, and its CPU and memory at rest.
#
# Everything it makes (namespaces, processes, the work folder) goes when it ends, also
# on failure or Ctrl-C; -k keeps the work folder (logs, certificates) for a look.
# -n leaves (d) out (Quvonet alone: its per-frame figures need no OpenVPN beside it).
# E2E_PROFILE=FOLDER records the service, the driver host and the test peer with perf during each of
# Quvonet's iperf3 runs (perf report -i FOLDER/tls-1.data).
# E2E_TRACE=FOLDER records the scheduler (perf sched events, system-wide) during 20 extra pings
# across each tunnel, and writes where one echo spends its time (bench/e2e/ping_trace.py) to
# FOLDER/MODE-RUN.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=5
runs=3
keep=0
openvpn=1
while getopts "t:r:kn" option; do
    case "$option" in
        t) seconds=$OPTARG ;;
        r) runs=$OPTARG ;;
        k) keep=1 ;;
        n) openvpn=0 ;;
        *) echo "usage: bench.sh e2e [-t SECONDS] [-r RUNS] [-k] [-n]" >&2; exit 2 ;;
    esac
done
if [ "$(id -u)" -ne 0 ]; then
    echo "e2e: needs root (network namespaces, TAP and TUN devices)" >&2
    exit 1
fi
tools=(iperf3 openssl ip ping python3)
[ "$openvpn" = 1 ] && tools+=(openvpn)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "e2e: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done
# E2E_BUILD: another build folder (e.g. of an earlier commit) to compare with.
build=${E2E_BUILD:-build/default}
for program in bin/qvservice bin/qvdrvhost tests/peers/tunnel_peer/qv_tunnel_peer tests/peers/qv_pipe_peer \
    tests/peers/qv_sample_config; do
    [ -x "$build/$program" ] || { echo "e2e: $build/$program is missing; build first" >&2; exit 1; }
done
peer="$build/tests/peers/tunnel_peer/qv_tunnel_peer"
pipe_client="$build/tests/peers/qv_pipe_peer"
sample_config="$build/tests/peers/qv_sample_config"

# --- what the run makes, and its removal ---
work=$(mktemp -d /tmp/quvonet-e2e.XXXXXX)
pair="qve$$"
nsS="$pair-s" # the server side: the tunnel servers, iperf3's server
nsC="$pair-c" # the client side: the tunnel clients, iperf3's client
pids=()

# SIGTERM, up to ten seconds, then SIGKILL.
stop() {
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$?
    set +e
    trap - EXIT INT TERM
    # By process id only, newest first.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    bash scripts/netns-pair.sh down "$pair" 2>/dev/null
    if [ "$keep" = 1 ]; then echo "e2e: kept $work"; else rm -rf "$work"; fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

inS() { ip netns exec "$nsS" "$@"; }
inC() { ip netns exec "$nsC" "$@"; }

# Starts a program in a namespace in the background and remembers its pid (the
# program's own: ip netns exec execs it): start LOGFILE NAMESPACE COMMAND...
started=0
start() {
    local log=$1 ns=$2
    shift 2
    ip netns exec "$ns" "$@" >"$log" 2>&1 </dev/null &
    started=$!
    pids+=("$started")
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

fail() {
    echo "e2e: FAILED: $*" >&2
    exit 1
}

now_ms() { date +%s%3N; }

# --- the namespaces and the veth pair ---
# Documentation addresses only (192.0.2.0/24, 2001:db8::/32); nothing leaves the pair.
#   server: veth 192.0.2.1, 2001:db8:ffff::1; qvtun0 2001:db8:1::2 (the test peer's bridge)
#   client: veth 192.0.2.2, 2001:db8:ffff::2; Quvonet's adapter takes 2001:db8:1::1
bash scripts/netns-pair.sh up "$pair" >/dev/null
underS=192.0.2.1
wait_for 10 inC ping -c1 -W1 "$underS" || fail "no ping over the veth"

# --- measurements ---
# iperf3 from the client namespace to the address in the server's, once: Mbit/s received.
iperf() {
    local address=$1 tag=$2
    local port=$((5201 + RANDOM % 1000))
    start "$work/iperf3-server-$tag.log" "$nsS" iperf3 -s -1 -B "$address" -p "$port"
    local server=$started
    wait_for 10 inS bash -c "ss -ltn | grep -q ':$port '"
    local json="$work/iperf3-$tag.json"
    if ! inC iperf3 -c "$address" -p "$port" -t "$seconds" -J >"$json" 2>&1; then
        stop "$server"
        echo "nan"
        return
    fi
    stop "$server"
    python3 -c 'import json,sys; print(round(json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"]/1e6, 1))' "$json"
}

# The median ping6 round trip to the address in ms (200 pings, 5 ms apart): on a shared
# machine the mean follows the few pings that waited for a processor.
rtt() {
    inC ping -6 -n -c 200 -i 0.005 -W 1 "$1" 2>/dev/null |
        sed -n 's|.* time=\([0-9.]*\) ms.*|\1|p' |
        python3 -c 'import statistics,sys; v=[float(x) for x in sys.stdin]; print(round(statistics.median(v), 3) if v else "nan")'
}

# CPU time (user + system, seconds) and resident memory (MB) of a process.
cpu_seconds() {
    local ticks
    ticks=$(getconf CLK_TCK)
    # utime and stime: fields 14 and 15, the 12th and 13th after the command name.
    sed 's/^.*) //' "/proc/$1/stat" | awk -v t="$ticks" '{printf "%.2f", ($12 + $13) / t}'
}
peak_mb() { awk '/^VmHWM:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
resident_mb() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
minus() { python3 -c 'import sys; print(round(float(sys.argv[1]) - float(sys.argv[2]), 2))' "$1" "$2"; }

# CPU time (ms) of all the threads of a process in the next SECONDS, as perf counts it from
# the moments its threads go on and off a processor. (The threads' schedstat figures read far
# too low on these virtual machines: under half of what perf and /proc/PID/stat count.)
task_ms() {
    perf stat -x, -e task-clock -p "$1" -- sleep "$2" 2>&1 >/dev/null |
        awk -F, '$3 == "task-clock" {v = $1} END {print (v ~ /^[0-9.]+$/) ? v : 0}'
}

# CPU share (%) of a process over ten quiet seconds: a whole number of every period the
# idle service keeps (0.5, 1, 2 and 10 s), so that the figure does not depend on how many
# of the slower ones fall into the window.
idle_cpu_percent() {
    local quiet=10
    python3 -c "import sys; print(round(float(sys.argv[1]) / ($quiet * 1e3) * 100, 3))" "$(task_ms "$1" "$quiet")"
}

median() { python3 -c 'import statistics,sys; v=[float(x) for x in sys.argv[1:] if x not in ("", "nan")]; print(round(statistics.median(v), 2) if v else "n/a")' "$@"; }
maximum() { python3 -c 'import sys; v=[float(x) for x in sys.argv[1:] if x]; print(max(v) if v else "")' "$@"; }

# Samples per path (a b c d), space-separated: throughput, ping, connect, CPU during an
# iperf3 run (the driver host's apart), peak memory, CPU and memory (resident and
# proportional) at rest.
declare -A mbits rttms connectms cpus hostcpus peaks idlecpu idlerss idlepss
# Per frame through the adapter during an iperf3 run, by mode and process (tls-service,
# plain-host, ...): CPU microseconds, system calls, context switches; the frames counted
# (toward the server + toward the client); and the frames the tunnel client dropped at its
# full send queue, and its frames sent (in its whole session: the check of the count).
declare -A frameus framecalls frameswitches queuelost queuesent framecount

# Proportional set size (MB): the process's share of the pages it maps.
pss_mb() { awk '/^Pss:/ {printf "%.1f", $2 / 1024}' "/proc/$1/smaps_rollup"; }
# Frames through the tunnel toward the client, as the test peer's TUN device counts them
# (it asks for no offloads, so each packet it hands over is one frame). Toward the server the
# peer joins the client's segments into large ones for the TUN device, and the adapter
# counts the large segments the client's stack hands it; so those frames are counted by the
# client namespace's TCP: the segments it sent (a large segment counts as the segments it is
# cut into, as the driver host cuts it), less those of the tunnel's own connections to the
# server side (their sockets count theirs alike).
frames_to_client() { inS cat /sys/class/net/qvtun0/statistics/tx_packets; }
tcp_segments_out() {
    inC awk '$1 == "Tcp:" { if (!c) { for (i = 2; i <= NF; i++) if ($i == "OutSegs") c = i } else print $c }' /proc/net/snmp
}
tunnel_segments_out() {
    inC ss -Htin state established dst "$underS" 2>/dev/null | grep -oE '(^|[[:space:]])segs_out:[0-9]+' |
        awk -F: '{n += $2} END {print n + 0}'
}
# Counters of a process (CPU time, context switches, system calls) that count only between
# counting_switch PREFIX enable and ... disable, and are read (counted PREFIX EVENT) once
# counting_end has ended perf: counting_start PID PREFIX. Exactly the iperf3 run is counted.
counting_start() {
    rm -f "$2.ctl" "$2.ack"
    mkfifo "$2.ctl" "$2.ack"
    perf stat -x, -D -1 --control "fifo:$2.ctl,$2.ack" -e task-clock,context-switches,raw_syscalls:sys_enter \
        -p "$1" -o "$2.out" >/dev/null 2>&1 &
    started=$!
    pids+=("$started")
}
# Returns once perf has done it (it answers on the second fifo).
counting_switch() { timeout 20 bash -c 'echo "$2" >"$1.ctl" && head -n1 "$1.ack" >/dev/null' _ "$1" "$2" || true; }
counting_end() {
    kill -INT "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
counted() { awk -F, -v e="$2" '$3 == e && $1 ~ /^[0-9.]+$/ {v = $1} END {print (v == "") ? "nan" : v}' "$1.out" 2>/dev/null || echo nan; }
per() { python3 -c 'import sys
try: print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2]) / float(sys.argv[3])))
except (ValueError, ZeroDivisionError): print("nan")' "$1" "$2" "${3:-1}"; }

# --- a throwaway PKI: OpenVPN's CA and certificates, the test peer's TLS certificate ---
pki="$work/pki"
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
        printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=%s\n' "$usage" >"$who.ext"
        openssl x509 -req -in "$who.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
            -extfile "$who.ext" -out "$who.crt" 2>/dev/null
    done
) || fail "openssl could not make the certificates"

# --- (d) OpenVPN: up for the whole run ---
ovpnServer=2001:db8:f00::1
ovpnClient=2001:db8:f00::2
ovpn_config() {
    local role=$1
    printf '%s\n' "dev tap" "dev-type tap" "proto tcp-$role" "port 1194" \
        "data-ciphers AES-128-GCM" "data-ciphers-fallback AES-128-GCM" \
        "ca $pki/ca.crt" "cert $pki/$role.crt" "key $pki/$role.key" "verb 3"
    if [ "$role" = server ]; then
        printf '%s\n' "tls-server" "dh none" "local $underS" "ifconfig 198.51.100.1 255.255.255.0" \
            "ifconfig-ipv6 $ovpnServer/64 $ovpnClient"
    else
        printf '%s\n' "tls-client" "remote-cert-tls server" "remote $underS" \
            "ifconfig 198.51.100.2 255.255.255.0" "ifconfig-ipv6 $ovpnClient/64 $ovpnServer"
    fi
}

ovpnClientPid=0
start_openvpn() {
    ovpn_config server >"$work/openvpn-server.conf"
    ovpn_config client >"$work/openvpn-client.conf"
    start "$work/openvpn-server.log" "$nsS" openvpn --config "$work/openvpn-server.conf"
    wait_for 20 inS bash -c "ss -ltn | grep -q ':1194 '" || fail "OpenVPN's server did not listen"
    local begin
    begin=$(now_ms)
    start "$work/openvpn-client.log" "$nsC" openvpn --config "$work/openvpn-client.conf"
    ovpnClientPid=$started
    wait_for 30 grep -q "Initialization Sequence Completed" "$work/openvpn-client.log" ||
        fail "OpenVPN did not connect: $(tail -n 5 "$work/openvpn-client.log")"
    connectms[d]=$(($(now_ms) - begin))
    wait_for 20 inC ping -6 -c1 -W1 "$ovpnServer" || fail "no ping6 across OpenVPN"
    idlecpu[d]=$(idle_cpu_percent "$ovpnClientPid")
    idlerss[d]=$(resident_mb "$ovpnClientPid")
    idlepss[d]=$(pss_mb "$ovpnClientPid")
}

# Scheduler events during 20 pings, 50 ms apart, and the path of each echo through the threads.
trace_pings() {
    local tag=$1 address=$2
    mkdir -p "$E2E_TRACE"
    perf record -q -a -g -e sched:sched_switch -e sched:sched_waking -o "$E2E_TRACE/$tag.sched" -- \
        ip netns exec "$nsC" ping -6 -n -q -c 20 -i 0.05 -W 1 "$address" >"$E2E_TRACE/$tag.log" 2>&1 || true
    perf script -i "$E2E_TRACE/$tag.sched" -F comm,pid,tid,cpu,time,event,trace,ip,sym 2>/dev/null |
        python3 bench/e2e/ping_trace.py >"$E2E_TRACE/$tag.txt" 2>&1 || true
}

measure_openvpn() {
    local before
    before=$(cpu_seconds "$ovpnClientPid")
    mbits[d]+=" $(iperf "$ovpnServer" openvpn)"
    cpus[d]+=" $(minus "$(cpu_seconds "$ovpnClientPid")" "$before")"
    rttms[d]+=" $(rtt "$ovpnServer")"
    [ -n "${E2E_TRACE:-}" ] && trace_pings openvpn "$ovpnServer"
    peaks[d]=$(peak_mb "$ovpnClientPid")
}

measure_raw() {
    mbits[a]+=" $(iperf "$underS" raw)"
    rttms[a]+=" $(rtt 2001:db8:ffff::1)"
}

# --- (b), (c) Quvonet: the driver host for the whole run; peer and service per sample ---
export QUVONET_RUNTIME_DIR="$work/run" QUVONET_STATE_DIR="$work/state" QUVONET_DOCUMENTS_DIR="$work/docs"
export QUVONET_RESOLV_CONF="$work/resolv.conf"
echo "# the benchmark's resolver configuration" >"$QUVONET_RESOLV_CONF"
install="$work/opt/quvonet"
mkdir -p "$install"
cp -r "$build/bin/." "$install/"
echo "1.0.0.0" >"$install/VersionNum"
adapter=""
hostPid=0

# The log as a user runs it: warnings and errors, no debug channel (which writes lines
# for every frame); E2E_DEBUG_LOG=1 keeps the sample's full log.
quiet_log() {
    [ "${E2E_DEBUG_LOG:-0}" = 1 ] && return 0
    sed -i -e 's|<level>[A-Z]*</level>|<level>WARN</level>|' \
        -e 's|<debug_logout>ON</debug_logout>|<debug_logout>OFF</debug_logout>|' "$install/user.dat"
    grep -q '<debug_logout>OFF</debug_logout>' "$install/user.dat" || fail "user.dat has no debug log switch"
}

# The connection "home" for the mode; the adapter's device node and the driver host the
# first time. The throwaway server certificate is not checked in TLS mode.
configure_quvonet() {
    local mode=$1 broker=$2 security=(--plain)
    [ "$mode" = tls ] && security=(--no-cert-check)
    local line
    line=$("$sample_config" "$install" --broker "$broker" --layer ppp "${security[@]}" --retry-time 10 --adapter) ||
        fail "qv_sample_config failed"
    quiet_log
    [ -n "$adapter" ] && return
    adapter=$(awk '$1 == "adapter" { print $2 }' <<<"$line")
    [ -n "$adapter" ] || fail "no adapter device node was added"
    start "$work/qvdrvhost.log" "$nsC" "$install/qvdrvhost"
    hostPid=$started
    wait_for 10 ip -n "$nsC" link show "$adapter" || fail "the driver host made no $adapter"
}

# One sample of a mode (tls or plain): the peer and the service started, CONNECT sent on
# the pipe, then ping6 and iperf3 across, and everything but the driver host ended.
measure_quvonet() {
    local mode=$1 path=$2 run=$3
    local dir="$work/$mode-$run"
    mkdir -p "$dir"
    local tlsArgs=()
    [ "$mode" = tls ] && tlsArgs=(--tls-cert "$pki/server.crt" --tls-key "$pki/server.key")
    start "$dir/peer.log" "$nsS" "$peer" --listen "$underS" --broker-address "$underS" --kind ppp \
        --account alice@example.com --password connection-secret-1 \
        --ipaddr 2001:db8:1::/64 --routes 2001:db8:1::/48 --dns 2001:db8:1::53 \
        --frames tun:qvtun0 --quiet-frames --ready "$dir/peer.ready" --transcript "$dir/peer.transcript" \
        "${tlsArgs[@]}"
    local peerPid=$started
    wait_for 10 test -s "$dir/peer.ready" || fail "the test peer did not come up: $(cat "$dir/peer.log")"
    local port
    port=$(awk '$1 == "broker" { print $2 }' "$dir/peer.ready")
    configure_quvonet "$mode" "http://$underS:$port/broker"

    start "$dir/qvservice.log" "$nsC" "$install/qvservice" -d
    local servicePid=$started
    wait_for 20 test -S "$QUVONET_RUNTIME_DIR/pipe/qvsctosvc" -a -S "$QUVONET_RUNTIME_DIR/pipe/qvsvctosc" ||
        fail "($path) the service made no pipes: $(cat "$dir/qvservice.log")"
    local receives=()
    for _ in $(seq 30); do receives+=(recv); done
    start "$dir/pipe.log" "$nsC" python3 bench/e2e/connect_time.py "$dir/connect" "$pipe_client" wait=10000 \
        'open-send=\\.\pipe\qvsctosvc' 'open-recv=\\.\pipe\qvsvctosc' 'send=CONNECT\r\nhome\r\n\r\n' "${receives[@]}" hold
    local clientPid=$started
    wait_for 40 test -s "$dir/connect" || fail "($path) no CONNECTED on the pipe: $(cat "$dir/pipe.log")"
    grep -q failed "$dir/connect" && fail "($path) the connection failed: $(cat "$dir/connect")"
    connectms[$path]+=" $(cat "$dir/connect")"
    wait_for 20 inC ping -6 -c1 -W1 2001:db8:1::2 || fail "($path) no ping6 across the tunnel"

    idlecpu[$path]+=" $(idle_cpu_percent "$servicePid")"
    if [ -n "${E2E_PROFILE:-}" ]; then
        mkdir -p "$E2E_PROFILE"
        cp "/proc/$servicePid/smaps" "$E2E_PROFILE/$mode-$run.smaps"
    fi
    idlerss[$path]+=" $(resident_mb "$servicePid")"
    idlepss[$path]+=" $(pss_mb "$servicePid")"
    rttms[$path]+=" $(rtt 2001:db8:1::2)"
    [ -n "${E2E_TRACE:-}" ] && trace_pings "$mode-$run" 2001:db8:1::2
    local before hostBefore
    before=$(cpu_seconds "$servicePid")
    hostBefore=$(cpu_seconds "$hostPid")
    local profiler=0
    if [ -n "${E2E_PROFILE:-}" ]; then
        mkdir -p "$E2E_PROFILE"
        perf record -q -g -F 999 -o "$E2E_PROFILE/$mode-$run.data" -p "$servicePid,$hostPid,$peerPid" \
            >"$E2E_PROFILE/$mode-$run.log" 2>&1 &
        profiler=$!
        pids+=("$profiler")
    fi
    local -A counter
    local who frames toServer
    declare -A procs=([service]=$servicePid [host]=$hostPid [peer]=$peerPid)
    for who in service host peer; do
        counting_start "${procs[$who]}" "$dir/count-$who"
        counter[$who]=$started
    done
    for who in service host peer; do counting_switch "$dir/count-$who" enable; done
    local toClient=$(frames_to_client) segments=$(tcp_segments_out) ownSegments=$(tunnel_segments_out)
    mbits[$path]+=" $(iperf 2001:db8:1::2 "$mode-$run")"
    for who in service host peer; do counting_switch "$dir/count-$who" disable; done
    toServer=$(($(tcp_segments_out) - segments - ($(tunnel_segments_out) - ownSegments)))
    toClient=$(($(frames_to_client) - toClient))
    framecount[$mode]+=" $toServer+$toClient"
    frames=$((toServer + toClient))
    for who in service host peer; do
        counting_end "${counter[$who]}"
        frameus[$mode-$who]+=" $(per "$(counted "$dir/count-$who" task-clock)" "$frames" 0.001)"
        frameswitches[$mode-$who]+=" $(per "$(counted "$dir/count-$who" context-switches)" "$frames")"
        framecalls[$mode-$who]+=" $(per "$(counted "$dir/count-$who" raw_syscalls:sys_enter)" "$frames")"
    done
    if [ "$profiler" != 0 ]; then
        kill -INT "$profiler" 2>/dev/null || true
        wait "$profiler" 2>/dev/null || true
    fi
    cpus[$path]+=" $(minus "$(cpu_seconds "$servicePid")" "$before")"
    hostcpus[$path]+=" $(minus "$(cpu_seconds "$hostPid")" "$hostBefore")"
    peaks[$path]+=" $(peak_mb "$servicePid")"

    stop "$clientPid"
    stop "$servicePid"
    stop "$peerPid"
    # The tunnel client reports its frame counts as its link ends.
    local counts
    counts=$(grep -o 'tunnel frames: [0-9]* sent, [0-9]* dropped' "$dir/qvservice.log" | tail -n1) || true
    queuesent[$mode]+=" $(awk '{print $3}' <<<"$counts")"
    queuelost[$mode]+=" $(awk '{print $5}' <<<"$counts")"
}

# --- the run ---
echo "e2e: iperf3 TCP for ${seconds}s x $runs runs per path, in turns; medians (the machine is shared: figures are noisy)"
[ "$openvpn" = 1 ] && start_openvpn
for ((run = 1; run <= runs; run++)); do
    echo "e2e: run $run of $runs"
    measure_raw
    [ "$openvpn" = 1 ] && measure_openvpn
    measure_quvonet tls b "$run"
    measure_quvonet plain c "$run"
done

# --- the table ---
for path in a b c d; do
    for table in mbits rttms connectms cpus hostcpus idlecpu idlerss idlepss; do
        declare -n samples=$table
        if [ -n "${samples[$path]:-}" ]; then samples[$path]=$(median ${samples[$path]}); fi
        unset -n samples
    done
    if [ -n "${peaks[$path]:-}" ]; then peaks[$path]=$(maximum ${peaks[$path]}); fi
done
ratio() {
    python3 -c 'import sys
try: print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))
except (ValueError, ZeroDivisionError): print("n/a")' "$1" "$2"
}

echo
format='%-40s %9s %9s %10s %7s %8s %8s %9s %8s %8s\n'
# shellcheck disable=SC2059
printf "$format" path Mbit/s "ping6 ms" connect "CPU s" "+host s" "peak MB" "idle CPU" "idle MB" "idle PSS"
row() {
    local path=$1 title=$2
    # shellcheck disable=SC2059
    printf "$format" "$title" "${mbits[$path]:-n/a}" "${rttms[$path]:-n/a}" \
        "${connectms[$path]:+${connectms[$path]} ms}" "${cpus[$path]:-}" "${hostcpus[$path]:-}" \
        "${peaks[$path]:-}" "${idlecpu[$path]:+${idlecpu[$path]} %}" "${idlerss[$path]:-}" "${idlepss[$path]:-}"
}
row a "(a) TCP over the veth"
row b "(b) Quvonet, TLS mode"
row c "(c) Quvonet, plain TCP mode"
row d "(d) OpenVPN 2.6, TCP, TAP, AES-128-GCM"
echo
printf 'b/d %s   c/d %s   b/a %s   c/a %s\n' "$(ratio "${mbits[b]}" "${mbits[d]:-}")" \
    "$(ratio "${mbits[c]}" "${mbits[d]:-}")" "$(ratio "${mbits[b]}" "${mbits[a]}")" \
    "$(ratio "${mbits[c]}" "${mbits[a]}")"
echo
echo "Per frame through the tunnel (both ways) during Quvonet's iperf3 runs (medians):"
pformat='%-22s %14s %14s %14s\n'
# shellcheck disable=SC2059
printf "$pformat" "" "CPU us" "system calls" "ctx switches"
for mode in tls plain; do
    for who in service host peer; do
        key=$mode-$who
        # shellcheck disable=SC2059
        printf "$pformat" "$mode $who" "$(median ${frameus[$key]:-})" "$(median ${framecalls[$key]:-})" \
            "$(median ${frameswitches[$key]:-})"
    done
done
for mode in tls plain; do
    printf '%s: frames counted during the iperf3 run toward the server + toward the client:%s\n' "$mode" \
        "${framecount[$mode]:-n/a}"
    printf '%s: %s of %s frames dropped at the tunnel client'"'"'s full send queue (per run)\n' "$mode" \
        "${queuelost[$mode]:-n/a}" "${queuesent[$mode]:-n/a}"
done
echo
echo "connect: Quvonet from CONNECT sent to CONNECTED read on the pipe; OpenVPN from its start"
echo "  to \"Initialization Sequence Completed\". CPU s: the tunnel client (qvservice; openvpn) during"
echo "  one iperf3 run; +host s: qvdrvhost, which carries Quvonet's adapter, in the same time."
echo "  peak MB: the client's peak resident memory; idle: the connected client over 10 quiet seconds"
echo "  (MB resident, and PSS: its share of what it maps, libraries shared with others counted in part)."
[ "$openvpn" = 1 ] && grep -o "Data Channel: cipher '[^']*'" "$work/openvpn-client.log" | head -n1 | sed 's/^/OpenVPN: /' || true
exit 0
