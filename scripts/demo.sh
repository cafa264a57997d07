#!/usr/bin/env bash
# Builds qvservice and runs it in console mode ("-d") on a throw-away installation
# under a temporary folder, for a few seconds or until Ctrl-C, then shows the log
# lines it wrote. Usage: bash scripts/demo.sh [seconds]   (KEEP=1 keeps the folder)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}

bash scripts/setup.sh
bash scripts/build.sh default

demo=$(mktemp -d /tmp/quvonet-demo.XXXXXX)
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$demo"' EXIT; fi

# The installation folder is also the configuration folder: the program, its
# language folders (1033/qvres.dll, 1041/qvres.dll) and the three configuration
# documents: qvclient.dat, connection.dat with one connection ("home", connected when
# the service starts) and user.dat with both log channels on.
install="$demo/opt/quvonet"
mkdir -p "$install"
cp -r build/default/bin/. "$install/"
echo "1.0.0.0" > "$install/VersionNum"
export QUVONET_RUNTIME_DIR="$demo/run" QUVONET_STATE_DIR="$demo/state" QUVONET_DOCUMENTS_DIR="$demo/docs"
build/default/tests/peers/qv_sample_config "$install" keepconnect

echo "demo: running $install/qvservice -d for ${seconds}s (Ctrl-C stops it earlier)"
"$install/qvservice" -d &
pid=$!
stop=0
trap 'stop=1' INT
for ((i = 0; i < seconds * 10 && stop == 0; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1 || true
done
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
trap - INT
echo "demo: qvservice ended with exit code $status"

echo "demo: the shared log $QUVONET_DOCUMENTS_DIR/Quvo/quvonet.log (UTF-16LE):"
python3 - "$QUVONET_DOCUMENTS_DIR/Quvo/quvonet.log" <<'PY'
import sys
with open(sys.argv[1], "rb") as f:
    sys.stdout.write(f.read().decode("utf-16-le").replace("\r\n", "\n"))
PY
echo "demo: the registry store $QUVONET_STATE_DIR/registry:"
cat "$QUVONET_STATE_DIR/registry"
if [ "${KEEP:-0}" = 1 ]; then echo "demo: kept $demo"; fi
exit "$status"
