#!/usr/bin/env python3
"""Runs the pipe test client (qv_pipe_peer) with its steps, and writes to RESULT the
milliseconds from its CONNECT being sent to the service's CONNECTED being read.
The client then holds both pipes open (as the tray program would) until this program
gets SIGTERM, which ends the client by its process id.

usage: connect_time.py RESULT PIPE_PEER STEP..."""
import signal
import subprocess
import sys
import time


def main():
    result, command = sys.argv[1], sys.argv[2:]
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def end(*_):
        child.terminate()
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        sys.exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    sent = None
    for line in child.stdout:
        now = time.monotonic()
        if line.startswith("SENT") and sent is None:
            sent = now
        elif line.startswith("MSG CONNECTED") and sent is not None:
            with open(result, "w") as out:
                out.write("%d\n" % round((now - sent) * 1000))
        elif line.startswith("MSG DISCONNECTED") or line.startswith("FAIL open"):
            with open(result, "w") as out:
                out.write("failed %s" % line)
    child.wait()


if __name__ == "__main__":
    main()
