#!/usr/bin/env python3
"""Runs one update inside a process namespace of its own (started by the test under
unshare --pid --fork --mount-proc): the stand-ins first, then qvupdate; prints what
happened: key=value lines, then its output after "----output----". update_harness.py CONFIG_JSON

CONFIG: {"qvupdate": path, "args": [...], "env": {...}, "standins": [[path, ignore_term]],
         "answer": "y" or null, "readonly": [folders bound read-only first]}
"""
import json
import os
import pty
import signal
import subprocess
import sys
import time


def exe_name(pid):
    try:
        path = os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None
    if path.endswith(" (deleted)"):
        path = path[:-len(" (deleted)")]
    return os.path.basename(path)


def running(name):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and exe_name(int(entry)) == name:
            pid = int(entry)
            with open("/proc/%d/status" % pid) as f:
                uid = [line.split()[1] for line in f if line.startswith("Uid:")][0]
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmdline = [a.decode() for a in f.read().split(b"\0") if a]
            found.append({"uid": int(uid), "cmdline": cmdline})
    return found


def main():
    config = json.load(open(sys.argv[1]))
    for folder in config.get("readonly", []):
        subprocess.run(["mount", "--bind", folder, folder], check=True)
        subprocess.run(["mount", "-o", "remount,bind,ro", folder, folder], check=True)
    standins = []
    for path, ignore_term in config["standins"]:
        def prepare(ignore=ignore_term):
            if ignore:
                signal.signal(signal.SIGTERM, signal.SIG_IGN)
        standins.append(subprocess.Popen([path], preexec_fn=prepare, stdin=subprocess.DEVNULL))
        deadline = time.time() + 20
        while exe_name(standins[-1].pid) != os.path.basename(path) and time.time() < deadline:
            time.sleep(0.01)
    env = dict(os.environ)
    env.update(config.get("env", {}))
    master, slave = pty.openpty()
    os.write(master, (config.get("answer") or "n").encode() + b"\n")
    stdin = slave if config.get("answer") else subprocess.DEVNULL
    started = time.time()
    run = subprocess.run([config["qvupdate"]] + config["args"], env=env, stdin=stdin,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=config.get("timeout", 240))
    seconds = time.time() - started
    ended = []
    for child in standins:
        try:
            ended.append(child.wait(timeout=0.5))
        except subprocess.TimeoutExpired:
            ended.append(None)
    deadline = time.time() + 10
    restarted = running("qvapp")
    while config.get("answer") == "y" and not restarted and time.time() < deadline:
        time.sleep(0.05)
        restarted = running("qvapp")
    lines = ["exit=%d" % run.returncode,
             "standins=" + ",".join("running" if e is None else str(e) for e in ended),
             "restarted=" + ";".join("%d:%s" % (r["uid"], " ".join(r["cmdline"])) for r in restarted),
             "seconds=%.1f" % seconds, "----output----"]
    sys.stdout.write("\n".join(lines) + "\n" + run.stdout.decode("utf-8", "replace"))


main()
