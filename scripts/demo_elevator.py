#!/usr/bin/python3
"""The end-to-end test's pkexec: what the machine's polkit would answer with a rule that
lets the demo's user run the demo installation's launcher as root, and nothing else.

scripts/demo.sh (update step) puts a /usr/bin/pkexec that runs "demo_elevator.py ask"
in the demo's own mount namespace only (an overlay on /usr/bin that nothing outside sees),
and runs "demo_elevator.py serve" as root beside it.

  demo_elevator.py serve SOCKET UID PROGRAM
      Root's side: for each request on SOCKET (a Unix socket) from a process of user UID
      whose command is PROGRAM with its arguments, runs that as root with the asking
      program's standard input, output and error, in this process's environment with
      PKEXEC_UID set (as pkexec gives the program the asker's user id), and answers its
      exit code. Any other user or program is refused with 126, as pkexec refuses.
  demo_elevator.py ask SOCKET PROGRAM [ARGS...]
      The asking side: hands its command and its standard descriptors over, waits, and
      ends with the program's exit code (127 when nobody answers).
"""

import json
import os
import socket
import struct
import subprocess
import sys
import threading

NOT_AUTHORIZED = 126
NO_ANSWER = 127
MESSAGE_BYTES = 1 << 16


def ask(path, argv):
    try:
        conn = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        conn.connect(path)
        socket.send_fds(conn, [json.dumps({"argv": argv}).encode()], [0, 1, 2])
        reply = conn.recv(MESSAGE_BYTES)
        return int(json.loads(reply)["exit"])
    except (OSError, ValueError, KeyError) as e:
        print("pkexec: no answer from the demo's authority: %s" % e, file=sys.stderr)
        return NO_ANSWER


def peer_uid(conn):
    creds = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    return struct.unpack("3i", creds)[1]


def answer(conn, uid, program):
    fds = []
    try:
        message, fds, _, _ = socket.recv_fds(conn, MESSAGE_BYTES, 3)
        argv = json.loads(message)["argv"]
        asker = peer_uid(conn)
        if len(fds) != 3 or asker != uid or not argv or argv[0] != program:
            if len(fds) == 3:
                os.write(fds[2], b"Error executing command as another user: Not authorized\n")
            print("demo_elevator: refused %r of uid %d" % (argv, asker), flush=True)
            code = NOT_AUTHORIZED
        else:
            env = dict(os.environ, PKEXEC_UID=str(asker))
            print("demo_elevator: runs %r for uid %d" % (argv, asker), flush=True)
            child = subprocess.Popen(argv, stdin=fds[0], stdout=fds[1], stderr=fds[2], env=env, cwd="/")
            for fd in fds:
                os.close(fd)
            fds = []
            code = child.wait()
            code = code if code >= 0 else 128 - code
        conn.send(json.dumps({"exit": code}).encode())
    except (OSError, ValueError, KeyError) as e:
        print("demo_elevator: a request failed: %s" % e, flush=True)
    finally:
        for fd in fds:
            os.close(fd)
        conn.close()


def serve(path, uid, program):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    server.bind(path + ".new")
    os.chmod(path + ".new", 0o666)
    os.rename(path + ".new", path)
    server.listen(8)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=answer, args=(conn, uid, program), daemon=True).start()


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "ask":
        sys.exit(ask(sys.argv[2], sys.argv[3:]))
    if len(sys.argv) == 5 and sys.argv[1] == "serve":
        serve(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
