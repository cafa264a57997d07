#!/usr/bin/env bash
# The local demo: the product as a person meets it, on this machine alone. It sets up and
# builds, makes two network namespaces joined by a veth pair (scripts/netns-pair.sh), runs
# the test peer (broker and tunnel server, its side of the tunnel bridged to a TUN device)
# in the server namespace, and the driver host, "qvservice -d" and the tray program qvapp
# in the client namespace on a throw-away installation whose connection "home" names that
# peer. qvapp shows its tray as the tray page; headless Chromium (scripts/demo_pages.py)
# connects from the tray's menu, a ping6 crosses the tunnel both ways, the windows the
# tray opens are shown, and a screenshot of each page goes to the screenshot folder; then
# the tray disconnects and ends qvapp, which ends the service. qvapp runs as a person
# does: an unprivileged user who is a member of the group "quvonet" (whose members may use
# the service's pipes); the user and the group are known only inside the client namespace.
# Everything it started is ended by process id, the namespaces are deleted and the
# service's log is printed.
#
# Usage: sudo bash scripts/demo.sh
#   DEMO_SHOTS=FOLDER       where the screenshots go (default build/demo-screenshots)
#   DEMO_CONNECT_SECONDS=N  how long the service may take to make its pipes (default 30)
#   HOLD=1                  keep everything running, connected, with the tray page's address
#                           printed for a browser, until Ctrl-C
#   KEEP=1                  keep the demo folder (configuration, log, peer transcript)
#   DEMO_BUILD=FOLDER       run the programs of that build folder, without setting up and
#                           building (the test suite's end-to-end test); exit code 77 when
#                           it cannot run here (not root)
#   DEMO_UPDATE=1           then the update step (the suite's end-to-end test sets it): an
#                           https update list on the client's loopback offers version 12;
#                           qvapp, started again in a terminal (tmux), asks, the launcher
#                           runs the updater, which ends qvapp and the service, installs
#                           the package and starts qvapp again, which starts the service;
#                           the tray connects, the connected page names version 12, the tray
#                           disconnects and exits. The whole demo then runs in process and
#                           mount namespaces of its own: the updater ends every qvapp and
#                           qvservice it can see, and /usr/bin/pkexec is the demo's
#                           (scripts/demo_elevator.py), seen by nothing outside.
set -euo pipefail
cd "$(dirname "$0")/.."
connect_seconds=${DEMO_CONNECT_SECONDS:-30}
shots=$(realpath -m "${DEMO_SHOTS:-build/demo-screenshots}")

say() { echo "demo: $*"; }
fail() {
    echo "demo: FAILED: $*" >&2
    exit 1
}

if [ "$(id -u)" != 0 ]; then
    [ -n "${DEMO_BUILD:-}" ] && { say "skipped: needs root (network namespaces, TUN and TAP devices)"; exit 77; }
    fail "needs root (network namespaces, a TUN device and the adapter's TAP device): sudo bash scripts/demo.sh"
fi

update=${DEMO_UPDATE:-0}
[ "$update" = 1 ] && [ "${HOLD:-0}" = 1 ] && fail "HOLD=1 does not go with DEMO_UPDATE=1"
if [ "$update" = 1 ] && [ -z "${DEMO_OUTER_PID:-}" ]; then
    # The updater ends every qvapp and qvservice it can see: in a process namespace of the
    # demo's own it sees only the demo's. (The namespace's processes end with its first.)
    unshare_cmd=$(command -v unshare || echo /usr/bin/unshare)
    if ! "$unshare_cmd" --pid --fork --mount-proc true 2>/dev/null; then
        [ -n "${DEMO_BUILD:-}" ] && { say "skipped: the update step needs process namespaces (unshare)"; exit 77; }
        fail "the update step needs process namespaces (unshare --pid --fork --mount-proc)"
    fi
    for tool in tmux zip openssl; do
        command -v "$tool" >/dev/null || fail "the update step needs $tool (scripts/packages: bash scripts/setup.sh)"
    done
    exec env DEMO_OUTER_PID=$$ "$unshare_cmd" --pid --fork --mount-proc --kill-child=TERM bash scripts/demo.sh "$@"
fi
# The demo's own number (the namespaces' and the user's names), unique on this machine.
run_id=${DEMO_OUTER_PID:-$$}

if [ -n "${DEMO_BUILD:-}" ]; then
    build=$DEMO_BUILD
    say "the programs of $build"
else
    say "setting up and building (scripts/setup.sh, scripts/build.sh default)"
    bash scripts/setup.sh
    bash scripts/build.sh default
    build=build/default
fi
ip_cmd=$(command -v ip || echo /usr/sbin/ip)
ping_cmd=$(command -v ping || echo /usr/bin/ping)

demo=$(mktemp -d /tmp/quvonet-demo.XXXXXX)
chmod 755 "$demo"
pair="qvd$run_id"
server_ns="$pair-s"
client_ns="$pair-c"
# "ip netns exec" binds the files of /etc/netns/NAME over those of /etc: the person's user
# and the group "quvonet" are added there, for the client namespace alone.
netns_etc="/etc/netns/$client_ns"
pids=()
names=()

# Ends one process we started: SIGTERM, up to ten seconds, then SIGKILL.
stop_process() {
    local pid=$1 name=$2
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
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

sanitizer_reports() {
    local report
    for report in "$demo/sanitizer/"*; do
        [ -f "$report" ] && { say "a sanitizer's report, $report:"; cat "$report"; }
    done
    return 0
}

print_log() {
    local log="$QUVONET_DOCUMENTS_DIR/Quvo/quvonet.log"
    [ -f "$log" ] || { say "the service wrote no log"; return 0; }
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
    # What those started apart (the support report tool, a browser) is ended too.
    local ns pid
    for ns in "$client_ns" "$server_ns"; do
        for pid in $("$ip_cmd" netns pids "$ns" 2>/dev/null); do stop_process "$pid" "process $pid in $ns"; done
    done
    if [ "$update" = 1 ]; then
        [ -S "$demo/tmux.sock" ] && { tmux -S "$demo/tmux.sock" kill-server 2>/dev/null || true; }
        # What the launcher and the updater started apart: all of the demo's namespace but
        # this script.
        local self=$BASHPID entry
        for entry in /proc/[0-9]*; do
            pid=${entry#/proc/}
            [ "$pid" = 1 ] || [ "$pid" = "$self" ] || [ "$pid" = $$ ] && continue
            kill -0 "$pid" 2>/dev/null && stop_process "$pid" "process $pid of the demo's namespace"
        done
        if [ $$ = 1 ] && [ -d "$demo/usr-bin" ]; then
            umount /usr/bin 2>/dev/null || true
            umount "$demo/usr-bin" 2>/dev/null || true
        fi
    fi
    bash scripts/netns-pair.sh down "$pair" || true
    rm -rf "$netns_etc"
    print_log
    sanitizer_reports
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
    started=$((${#pids[@]} - 1))
    say "started $name in $ns (pid $!)"
}

running() { kill -0 "${pids[$1]}" 2>/dev/null; }

# The service's folders, all inside the demo folder; the DNS servers that the service
# gives the adapter go to a resolv.conf of the demo's own, not the machine's.
export QUVONET_RUNTIME_DIR="$demo/run" QUVONET_STATE_DIR="$demo/state" QUVONET_DOCUMENTS_DIR="$demo/docs"
# (Program Files, where the updater makes its backup beside the installation.)
export QUVONET_PROGRAM_FILES_DIR="$demo/opt"
export QUVONET_RESOLV_CONF="$demo/resolv.conf"
if [ "$update" = 1 ]; then
    # The launcher and the updater start programs apart, whose output nobody reads and
    # whose exit nobody sees: a sanitizer's report goes to a file of the demo's instead.
    mkdir -m 1777 "$demo/sanitizer"
    for var in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
        export "$var=${!var:+${!var}:}log_path=$demo/sanitizer/$var"
    done
fi
echo "# the demo's resolver configuration (the service writes its block here)" >"$QUVONET_RESOLV_CONF"
resolv_before=$(cat "$QUVONET_RESOLV_CONF")

say "making the network namespaces $server_ns and $client_ns"
bash scripts/netns-pair.sh up "$pair"

# Two ids that no user or group of the machine has: the person's user (and its own
# group), and the group "quvonet".
free_id() {
    local id=$1
    while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null || [ "$id" = "${2:-}" ]; do
        id=$((id + 1))
    done
    echo "$id"
}
app_uid=$(free_id $((61000 + run_id % 2000)))
control_gid=$(free_id $((app_uid + 1)) "$app_uid")
app_user=qvperson
app_home="$demo/home"
mkdir -p "$netns_etc" "$app_home"
chown "$app_uid:$app_uid" "$app_home"
chmod 700 "$app_home"
{ cat /etc/passwd; echo "$app_user:x:$app_uid:$app_uid:a person using Quvonet:$app_home:/bin/sh"; } >"$netns_etc/passwd"
{ cat /etc/group; echo "$app_user:x:$app_uid:"; echo "quvonet:x:$control_gid:$app_user"; } >"$netns_etc/group"
say "qvapp's user: $app_user (uid $app_uid), a member of quvonet (gid $control_gid), in $client_ns"

say "starting the test peer (broker and tunnel server, bridged to qvtun0) in $server_ns"
start_in "$server_ns" peer "$build/tests/peers/tunnel_peer/qv_tunnel_peer" \
    --listen 192.0.2.1 --broker-address 192.0.2.1 --kind ppp \
    --account alice@example.com --password connection-secret-1 \
    --ipaddr 2001:db8:1::/64 --routes 2001:db8:1::/48 --dns 2001:db8:1::53 \
    --frames tun:qvtun0 --quiet-frames --keepalive-ms 20000 \
    --ready "$demo/peer.ready" --transcript "$demo/peer.transcript"
peer_i=$started
for _ in $(seq 100); do
    [ -s "$demo/peer.ready" ] && break
    running "$peer_i" || fail "the peer ended at start: $(cat "$demo/peer.out")"
    sleep 0.1
done
[ -s "$demo/peer.ready" ] || fail "the peer did not come up within 10 s"
broker_port=$(awk '$1 == "broker" { print $2 }' "$demo/peer.ready")
broker="http://192.0.2.1:$broker_port/broker"
say "the broker listens at $broker"

# The tray checks the account with the web account service after each connection: a
# stand-in of it, serving the sample installation's account, on the client's loopback.
say "starting the web account service's stand-in (tests/peers/control_server.py) in $client_ns"
cp tests/peers/control_server_demo_table.json "$demo/control_table.json"
printf '{"address": "127.0.0.1", "port": 0, "ready_file": "%s", "table": "%s"}\n' \
    "$demo/control.port" "$demo/control_table.json" >"$demo/control.json"
start_in "$client_ns" control /usr/bin/python3 tests/peers/control_server.py "$demo/control.json"
control_i=$started
for _ in $(seq 100); do
    [ -s "$demo/control.port" ] && break
    running "$control_i" || fail "the web account service's stand-in ended: $(cat "$demo/control.out")"
    sleep 0.1
done
[ -s "$demo/control.port" ] || fail "the web account service's stand-in did not come up within 10 s"
control="http://127.0.0.1:$(cat "$demo/control.port")/qv/"

# The update step's server: an https server on the client's loopback, with a certificate
# of an authority of the demo's own, which qvapp and the updater trust (SSL_CERT_FILE);
# it serves the update list (no newer version yet) and the package of version 12.
sample_update=()
if [ "$update" = 1 ]; then
    updates="$demo/updates"
    mkdir -p "$updates/files" "$updates/package"
    ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -days 2 -subj "/CN=Quvonet demo update authority" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$updates/ca.key" -out "$updates/ca.pem" 2>/dev/null
    openssl req "${ec[@]}" -subj "/CN=127.0.0.1" -keyout "$updates/server.key" -out "$updates/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$updates/server.ext"
    openssl x509 -req -in "$updates/server.csr" -CA "$updates/ca.pem" -CAkey "$updates/ca.key" -CAcreateserial \
        -days 2 -extfile "$updates/server.ext" -out "$updates/server.pem" 2>/dev/null
    export SSL_CERT_FILE="$updates/ca.pem"
    printf 'LatestVer=11\r\n' >"$updates/files/VersionInfo_rk9"
    say "starting the update server (tests/updater/update_server.py) in $client_ns"
    start_in "$client_ns" updates /usr/bin/python3 tests/updater/update_server.py \
        "$updates/server.pem" "$updates/server.key" "$updates" "$updates/port"
    updates_i=$started
    for _ in $(seq 100); do
        [ -s "$updates/port" ] && break
        running "$updates_i" || fail "the update server ended: $(cat "$demo/updates.out")"
        sleep 0.1
    done
    [ -s "$updates/port" ] || fail "the update server did not come up within 10 s"
    update_base="https://127.0.0.1:$(cat "$updates/port")/files/"
    sample_update=(--latest-list "$update_base")
fi

# The installation folder is also the configuration folder: the programs, their language
# folders and the three documents, with one connection ("home": that broker, PPP over
# plain TCP, connected from the tray; its account's password is not the right one until
# the person types it in the settings page) and the adapter's device node, as the package
# adds it; the client library is registered as the package registers it.
install="$demo/opt/quvonet"
mkdir -p "$install"
cp -r "$build/bin/." "$install/"
echo "1.0.0.0" >"$install/VersionNum"
echo "11" >"$install/VersionInfo"
adapter_line=$("$ip_cmd" netns exec "$client_ns" "$build/tests/peers/qv_sample_config" "$install" --broker "$broker" \
    --password "typed-in-the-settings-page" --layer ppp --plain --retry-time 10 --ctrl-server "$control" --ctrl-server-v6 "$control" "${sample_update[@]}" --adapter)
adapter=$(awk '$1 == "adapter" { print $2 }' <<<"$adapter_line")
[ -n "$adapter" ] || fail "no adapter device node was added"
say "wrote the configuration to $install; the adapter will be $adapter"
# (A sanitizer build's library needs its runtime loaded first.)
sanitizers=$(ldd "$install/qvsc.so" | awk '/libasan|libubsan|libtsan/ { printf "%s:", $3 }')
LD_PRELOAD=$sanitizers ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 -c \
    'import ctypes, sys; sys.exit(0 if ctypes.CDLL(sys.argv[1]).DllRegisterServer() == 0 else 1)' \
    "$install/qvsc.so" || fail "the client library did not register"

if [ "$update" = 1 ]; then
    # Version 12's package: its qvapp (this build's, so that the one that comes back is
    # the package's) and its version text; the updater's configuration names it.
    cp "$install/qvapp" "$updates/package/qvapp"
    echo "12.0.0.0" >"$updates/package/VersionNum"
    (cd "$updates/package" && zip -q -X -r "$updates/files/quvonet-12.zip" qvapp VersionNum)
    printf '%s\r\n' '<?xml version="1.0"?>' '<UpdateConfig>' \
        "<Msi32bitURL>${update_base}quvonet-12.zip</Msi32bitURL>" \
        "<Msi64bitURL>${update_base}quvonet-12.zip</Msi64bitURL>" \
        '<UserAgent>Quvo Updater</UserAgent>' '</UpdateConfig>' >"$install/qvupdateconfig.xml"
    # pkexec, as the machine's polkit would answer a rule for the demo: the demo's user may
    # run the installation's launcher as root. It is the demo's own, on an overlay of
    # /usr/bin in the demo's mount namespace, which nothing outside sees.
    [ "${DEMO_OUTER_PID:-}" = "$run_id" ] && [ $$ = 1 ] || fail "the update step runs in its own namespaces only"
    mkdir "$demo/usr-bin"
    mount -t tmpfs -o mode=755 tmpfs "$demo/usr-bin"
    mkdir "$demo/usr-bin/upper" "$demo/usr-bin/work"
    if ! mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$demo/usr-bin/upper,workdir=$demo/usr-bin/work" /usr/bin; then
        [ -n "${DEMO_BUILD:-}" ] && { say "skipped: the update step needs an overlay file system (for its pkexec)"; exit 77; }
        fail "the update step needs an overlay file system (for its pkexec)"
    fi
    install -m 755 scripts/demo_elevator.py "$demo/elevator.py"
    printf '#!/bin/sh\nexec /usr/bin/python3 %s ask %s "$@"\n' "$demo/elevator.py" "$demo/elevator.sock" >/usr/bin/pkexec
    chmod 755 /usr/bin/pkexec
    # What it runs gets the demo machine's environment: its folders, the authority it
    # trusts, the browser of qvapp's pages.
    say "starting the demo's pkexec authority (scripts/demo_elevator.py) in $client_ns"
    start_in "$client_ns" elevator /usr/bin/env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
        -u XDG_RUNTIME_DIR PATH="$demo/browser:$PATH" LANG=en_US.UTF-8 LC_ALL= \
        /usr/bin/python3 "$demo/elevator.py" serve "$demo/elevator.sock" "$app_uid" "$install/Runwell"
    elevator_i=$started
    for _ in $(seq 100); do
        [ -S "$demo/elevator.sock" ] && break
        running "$elevator_i" || fail "the demo's pkexec authority ended: $(cat "$demo/elevator.out")"
        sleep 0.1
    done
    [ -S "$demo/elevator.sock" ] || fail "the demo's pkexec authority did not come up within 10 s"
fi

say "starting the driver host in $client_ns"
start_in "$client_ns" qvdrvhost "$install/qvdrvhost"
host_i=$started
for _ in $(seq 100); do
    "$ip_cmd" -n "$client_ns" link show "$adapter" >/dev/null 2>&1 && break
    running "$host_i" || fail "the driver host ended: $(cat "$demo/qvdrvhost.out")"
    sleep 0.1
done
"$ip_cmd" -n "$client_ns" link show "$adapter" >/dev/null 2>&1 || fail "the driver host made no $adapter within 10 s"
say "the adapter $adapter is there"

say "starting qvservice -d in $client_ns"
start_in "$client_ns" qvservice "$install/qvservice" -d
service_i=$started
for _ in $(seq $((connect_seconds * 10))); do
    [ -S "$QUVONET_RUNTIME_DIR/pipe/qvsvctosc" ] && break
    running "$service_i" || fail "qvservice ended: $(cat "$demo/qvservice.out")"
    sleep 0.1
done
[ -S "$QUVONET_RUNTIME_DIR/pipe/qvsvctosc" ] || fail "the service made no pipes within ${connect_seconds} s"

# qvapp finds no panel that shows programs' icons (no session bus), so its tray is the
# tray page; it opens each page with the "chromium" first in its PATH, which here only
# writes the page's opening address down for the demo's headless Chromium.
pages="$demo/pages.txt"
touch "$pages"
chown "$app_uid" "$pages"
mkdir -p "$demo/browser"
cat >"$demo/browser/chromium" <<EOF
#!/bin/sh
for arg; do
    case "\$arg" in --app=*) printf '%s\n' "\${arg#--app=}" >>"$pages" ;; esac
done
EOF
chmod 755 "$demo/browser/chromium"
qvapp_command=(/usr/bin/setpriv --reuid="$app_uid" --regid="$app_uid" --init-groups
    /usr/bin/env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR
    HOME="$app_home" USER="$app_user" LOGNAME="$app_user"
    PATH="$demo/browser:$PATH" LANG=en_US.UTF-8 LC_ALL= "$install/qvapp")
start_qvapp() {
    start_in "$client_ns" qvapp "${qvapp_command[@]}"
    app_i=$started
}
say "starting qvapp in $client_ns"
start_qvapp

say "headless Chromium on qvapp's pages (scripts/demo_pages.py); screenshots go to $shots"
rm -rf "$shots"
mkdir -p "$shots"
hold_flag=()
[ "${HOLD:-0}" = 1 ] && hold_flag=(--hold)
# The person's browser runs as the person's user too: qvapp's pages admit only the user
# that runs qvapp.
cat >"$demo/browser/chromedriver" <<EOF
#!/bin/sh
exec /usr/bin/setpriv --reuid=$app_uid --regid=$app_uid --init-groups \\
    /usr/bin/env HOME="$app_home" USER=$app_user LOGNAME=$app_user /usr/bin/chromedriver "\$@"
EOF
chmod 755 "$demo/browser/chromedriver"
DEMO_SAVE_DIR="$app_home" DEMO_CHROMEDRIVER="$demo/browser/chromedriver" DEMO_BROWSER_UID="$app_uid" \
    "$ip_cmd" netns exec "$client_ns" /usr/bin/python3 scripts/demo_pages.py "$pages" "$shots" "$client_ns" "$server_ns" \
    "${hold_flag[@]}" || fail "the pages did not go as a person's would (screenshots in $shots)"

if [ "${HOLD:-0}" = 1 ]; then
    say "the adapter in $client_ns:"
    "$ip_cmd" -n "$client_ns" -br address show dev "$adapter"
    "$ip_cmd" -n "$client_ns" -6 route show dev "$adapter"
    say "the resolver configuration the service wrote ($QUVONET_RESOLV_CONF):"
    cat "$QUVONET_RESOLV_CONF"
    # A tray page's address opens once: a new qvapp gives a page for the person.
    stop_process "${pids[app_i]}" qvapp
    shown=$(wc -l <"$pages")
    start_qvapp
    for _ in $(seq 600); do
        [ "$(wc -l <"$pages")" -gt "$shown" ] && break
        sleep 0.1
    done
    url=$(sed -n "$((shown + 1))p" "$pages")
    [ -n "$url" ] || fail "the new qvapp opened no tray page"
    shown=$((shown + 1))
    say "connected, until Ctrl-C. The tray page (its address opens once) is at"
    say "  $url"
    say "in the client namespace, for qvapp's user $app_user; e.g. on this machine's desktop:"
    say "  sudo ip netns exec $client_ns setpriv --reuid=$app_uid --regid=$app_uid --init-groups \\"
    say "    env HOME=$app_home chromium --no-sandbox --user-data-dir=$app_home/browser --app='$url'"
    say "the pages qvapp opens from there are printed here as they come; try also:"
    say "  sudo ip netns exec $client_ns ping -6 2001:db8:1::2"
    while running "$service_i" && running "$app_i"; do
        while [ "$(wc -l <"$pages")" -gt "$shown" ]; do
            shown=$((shown + 1))
            say "qvapp opened a page: $(sed -n "${shown}p" "$pages")"
        done
        sleep 1
    done
    say "qvapp or the service ended"
else
    # The tray's Exit ended qvapp, and qvapp's end the service (its settings first).
    for _ in $(seq 300); do
        running "$app_i" || running "$service_i" || break
        sleep 0.1
    done
    running "$app_i" && fail "qvapp did not end from the tray's Exit within 30 s"
    running "$service_i" && fail "the service did not end after qvapp's end within 30 s"
    for i in "$app_i" "$service_i"; do
        code=0
        wait "${pids[i]}" || code=$?
        [ "$code" = 0 ] || fail "${names[i]} ended with exit code $code: $(tail -n 20 "$demo/${names[i]}.out")"
    done
    # qvapp's end gave the service its settings, then ended it; the service took back
    # what the connection had set on the machine.
    log_text=$(iconv -f UTF-16LE -t UTF-8 "$QUVONET_DOCUMENTS_DIR/Quvo/quvonet.log" 2>/dev/null || true)
    saved=$(grep -n "Command = SETCONFUSER" <<<"$log_text" | head -1 | cut -d: -f1)
    shut=$(grep -n "Command = SHUTDOWN" <<<"$log_text" | head -1 | cut -d: -f1)
    [ -n "$saved" ] && [ -n "$shut" ] && [ "$saved" -lt "$shut" ] ||
        fail "the service did not get qvapp's settings (SETCONFUSER) before SHUTDOWN"
    say "qvapp's end: SETCONFUSER, then SHUTDOWN, and the service ended"
    owner=$(stat -c %u "$app_home/support.log" 2>/dev/null || echo "$app_uid")
    [ "$owner" = "$app_uid" ] || fail "qvapp did not run as its user $app_uid (its log copy belongs to $owner)"
    say "qvapp ran as $app_user (uid $app_uid), admitted to the service's pipes as a member of quvonet"
    [ "$(cat "$QUVONET_RESOLV_CONF")" = "$resolv_before" ] || fail "the resolver configuration kept the service's block"
    left=$("$ip_cmd" -n "$client_ns" -6 address show dev "$adapter" scope global)
    left+=$("$ip_cmd" -n "$client_ns" -4 address show dev "$adapter")
    left+=$("$ip_cmd" -n "$client_ns" -6 route show dev "$adapter" proto boot)
    [ -z "$left" ] || fail "the adapter kept what the connection set: $left"
    say "nothing of the connection is left: the resolver as before, no address or route on $adapter"
fi

# The processes of the demo's namespace that run a program of the installation by its
# name (those the launcher and the updater started are no children of this script).
installed_pids() {
    local entry
    for entry in /proc/[0-9]*; do
        [ "$(readlink "$entry/exe" 2>/dev/null)" = "$install/$1" ] && echo "${entry#/proc/}"
    done
    return 0
}

if [ "$update" = 1 ]; then
    update_started=$SECONDS
    say "the update step: version 12 is published on the update list"
    printf 'Message=Quvonet 12\r\nLatestVer=12\r\n' >"$updates/files/VersionInfo_rk9.new"
    mv "$updates/files/VersionInfo_rk9.new" "$updates/files/VersionInfo_rk9"
    say "the machine starts again: qvservice -d in $client_ns"
    rm -f "$QUVONET_RUNTIME_DIR/pipe/qvsvctosc" "$QUVONET_RUNTIME_DIR/pipe/qvsctosvc"
    start_in "$client_ns" qvservice-again "$install/qvservice" -d
    again_i=$started
    for _ in $(seq $((connect_seconds * 10))); do
        [ -S "$QUVONET_RUNTIME_DIR/pipe/qvsvctosc" ] && break
        running "$again_i" || fail "qvservice ended: $(cat "$demo/qvservice-again.out")"
        sleep 0.1
    done
    [ -S "$QUVONET_RUNTIME_DIR/pipe/qvsvctosc" ] || fail "the service made no pipes within ${connect_seconds} s"
    # The person starts qvapp in a terminal: the updater asks its question there. (The
    # pane's shell stays after qvapp, so that the terminal outlives it.)
    : >"$pages"
    { echo "#!/bin/sh"; printf '%q ' "${qvapp_command[@]}"; printf '\necho "[qvapp ended]"\nexec sleep 100000\n'; } \
        >"$demo/qvapp-terminal.sh"
    say "the person starts qvapp again, in a terminal (tmux, $demo/tmux.sock)"
    "$ip_cmd" netns exec "$client_ns" tmux -S "$demo/tmux.sock" -f /dev/null new-session -d -s qvapp -x 150 -y 40 \
        "sh $demo/qvapp-terminal.sh"
    DEMO_SAVE_DIR="$app_home" DEMO_CHROMEDRIVER="$demo/browser/chromedriver" DEMO_BROWSER_UID="$app_uid" \
        DEMO_INSTALL="$install" DEMO_TERMINAL="$demo/tmux.sock" \
        "$ip_cmd" netns exec "$client_ns" /usr/bin/python3 scripts/demo_pages.py "$pages" "$shots" "$client_ns" \
        "$server_ns" --update || fail "the update did not go as a person's would (screenshots in $shots)"
    for _ in $(seq 300); do
        [ -z "$(installed_pids qvapp)$(installed_pids qvservice)" ] && break
        sleep 0.1
    done
    [ -z "$(installed_pids qvapp)" ] || fail "the updated qvapp did not end from the tray's Exit within 30 s"
    [ -z "$(installed_pids qvservice)" ] || fail "the service did not end after the updated qvapp's end within 30 s"
    [ "$(cat "$install/VersionInfo")" = 12 ] || fail "VersionInfo says $(cat "$install/VersionInfo"), not 12"
    [ "$(cat "$install/VersionNum")" = 12.0.0.0 ] || fail "the package's version text is not installed"
    ! ls -d "$demo/opt/"*QuvoTemp >/dev/null 2>&1 || fail "the updater left its backup: $(ls -d "$demo/opt/"*QuvoTemp)"
    grep -q "Backup Folder is $demo/opt/" "$install/qvupdater.log" || fail "the updater's backup was not made beside the installation"
    grep -q "Update Success!" "$install/qvupdater.log" && grep -q "Start Quvo Client Success!" "$install/qvupdater.log" ||
        fail "the updater's log does not tell the update and the new start: $(cat "$install/qvupdater.log")"
    say "the updater's log: $(tr -d '\r' <"$install/qvupdater.log" | tr '\n' '|')"
    grep -q "^/files/VersionInfo_rk9 PlovaxClient$" "$updates/requests.log" &&
        grep -q "^/files/quvonet-12.zip Quvo Updater$" "$updates/requests.log" ||
        fail "the list and the package were not fetched from the update server: $(cat "$updates/requests.log")"
    log_text=$(iconv -f UTF-16LE -t UTF-8 "$QUVONET_DOCUMENTS_DIR/Quvo/quvonet.log" 2>/dev/null || true)
    mapfile -t shuts < <(grep -n "Command = SHUTDOWN" <<<"$log_text" | cut -d: -f1)
    [ "${#shuts[@]}" -ge 2 ] || fail "the service the updated qvapp started got no SHUTDOWN"
    saved=$(grep -n "Command = SETCONFUSER" <<<"$log_text" | cut -d: -f1 |
        awk -v a="${shuts[-2]}" -v b="${shuts[-1]}" '$1 > a && $1 < b' | head -1)
    [ -n "$saved" ] || fail "the service did not get the updated qvapp's settings (SETCONFUSER) before SHUTDOWN"
    say "the updated qvapp's end: SETCONFUSER, then SHUTDOWN, and the service ended"
    [ "$(cat "$QUVONET_RESOLV_CONF")" = "$resolv_before" ] || fail "the resolver configuration kept the service's block"
    left=$("$ip_cmd" -n "$client_ns" -6 address show dev "$adapter" scope global)
    left+=$("$ip_cmd" -n "$client_ns" -4 address show dev "$adapter")
    left+=$("$ip_cmd" -n "$client_ns" -6 route show dev "$adapter" proto boot)
    [ -z "$left" ] || fail "the adapter kept what the connection set: $left"
    say "version 12 is installed; nothing of its connection is left"
    [ -z "$(ls -A "$demo/sanitizer")" ] || fail "a program reported a fault: $(ls "$demo/sanitizer")"
    say "time: the whole update step, with its checks: $((SECONDS - update_started)) s"
fi
say "the demo worked; the screenshots are in $shots:"
ls -1 "$shots"
