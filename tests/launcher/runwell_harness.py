#!/usr/bin/env python3
"""Runs Runwell once inside process and mount namespaces of their own (started by the
test under unshare --pid --fork --mount-proc), so that the only programs it can see and
end are the stand-ins started here. /run is an empty tmpfs; with "systemd" it holds
/run/systemd/system and a fake systemctl (which logs its arguments and answers "show"
with "unit_state") is bound over /usr/bin/systemctl. Prints one JSON object: Runwell's
exit code, the seconds it took and how each old instance ended (null while it runs).

runwell_harness.py CONFIG_JSON
CONFIG: {"runwell": path, "args": [...], "env": {...}, "old": [[path, mode]],
         "systemd": bool, "systemctl_log": path, "unit_state": "loaded", "stdin": path or ""}
"""
import json
import os
import stat
import subprocess
import sys
import time


def exe_name(pid):
    try:
        path = os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None
    return os.path.basename(path)


def main():
    config = json.load(open(sys.argv[1]))
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    if config.get("systemd"):
        os.makedirs("/run/systemd/system")
        fake = "/run/fake-systemctl"
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho \"$*\" >> '%s'\n" % config["systemctl_log"])
            f.write("[ \"$1\" = show ] && echo %s\nexit 0\n" % config.get("unit_state", "loaded"))
        os.chmod(fake, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        subprocess.run(["mount", "--bind", fake, "/usr/bin/systemctl"], check=True)

    old = []
    for path, mode in config.get("old", []):
        env = {"PATH": "/usr/bin:/bin", "FAKE_TARGET_MODE": mode}
        old.append(subprocess.Popen([path, "--old"], env=env, stdin=subprocess.DEVNULL))
        deadline = time.time() + 20
        starts = os.path.join(os.path.dirname(path), "starts")
        # Running under its own name, with its handlers in place.
        while time.time() < deadline:
            if exe_name(old[-1].pid) == os.path.basename(path) and os.path.exists(starts) and \
                    ("start %s %d\n" % (os.path.basename(path), old[-1].pid)) in open(starts).read():
                break
            time.sleep(0.01)

    started = time.time()
    stdin = open(config["stdin"], "rb") if config.get("stdin") else subprocess.DEVNULL
    run = subprocess.run([config["runwell"]] + config["args"], env=config["env"], stdin=stdin, timeout=120)
    seconds = time.time() - started
    ended = []
    for child in old:
        try:
            ended.append(child.wait(timeout=0.5))
        except subprocess.TimeoutExpired:
            ended.append(None)
    print(json.dumps({"exit": run.returncode, "seconds": seconds, "old": ended}))


if __name__ == "__main__":
    main()
