#!/usr/bin/env python3
"""The service manager of a throwaway copy of the system, where systemd cannot be the
first process: it starts and stops services the way their installed unit files say.

  unit_manager.py manager               runs the manager (as root, inside the copy)
  unit_manager.py systemctl ARGS...     what the copy's /usr/bin/systemctl runs

The manager loads each unit from the unit folders (/etc/systemd/system first, then
/run/systemd/system, /lib/systemd/system), follows [Unit] Wants=/Requires= to other
services and orders by After=/Before=; for [Service] it makes RuntimeDirectory= and
StateDirectory= with their modes, starts ExecStart= as User=/Group= in a session of its
own with systemd's environment (NOTIFY_SOCKET for Type=notify, INVOCATION_ID), waits for
READY=1 from the main process (NotifyAccess=main), restarts on failure (Restart=,
RestartSec=), and stops with KillMode= (control-group, mixed, process) and
TimeoutStopSec=. What a control group does for systemd, the manager does by following
the unit's processes: it is the subreaper of everything it starts, and notes every
descendant of a unit's main process as the unit's. Settings it cannot apply (the
sandboxing ones) are named in its log. Targets count as reached: the copy is no machine
that boots, and its .wants folders hold the machine's own services too.

The copy's systemctl sends what concerns running units (start, stop, restart,
try-restart, is-active, is-failed, show, status, daemon-reload, list-units) to the
manager over /run/qvunits/control, and passes the rest (enable, disable, preset, mask,
unmask, is-enabled: links in unit folders, made offline) to the real systemctl, moved to
/usr/lib/qvunits/systemctl.
"""

import ctypes
import json
import os
import pwd
import grp
import shlex
import signal
import socket
import stat
import struct
import sys
import threading
import time
import uuid

RUN = "/run/qvunits"
CONTROL = RUN + "/control"
LOG = RUN + "/manager.log"
NOTIFY = "/run/systemd/notify"
MARKER = "/run/systemd/system"
REAL_SYSTEMCTL = "/usr/lib/qvunits/systemctl"
UNIT_FOLDERS = ["/etc/systemd/system", "/run/systemd/system", "/lib/systemd/system", "/usr/lib/systemd/system"]
DEFAULT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
DEFAULT_START_TIMEOUT = 90.0
DEFAULT_STOP_TIMEOUT = 90.0
START_LIMIT_BURST = 5
START_LIMIT_INTERVAL = 10.0
# Applied by systemd through namespaces and control groups; named in the log, not applied.
SANDBOXING = {"ProtectSystem", "ProtectHome", "PrivateTmp", "ReadWritePaths", "DeviceAllow",
              "NoNewPrivileges", "PrivateDevices", "ProtectKernelTunables", "CapabilityBoundingSet"}
# The commands that concern running units.
MANAGER_COMMANDS = {"start", "stop", "restart", "try-restart", "reload-or-restart", "is-active", "is-failed",
                    "show", "status", "daemon-reload", "daemon-reexec", "list-units"}
# Options of systemctl that take a separate value.
VALUED_OPTIONS = {"-p", "--property", "-t", "--type", "--state", "-H", "--host", "-M", "--machine",
                  "--root", "-n", "--lines", "-o", "--output", "--job-mode", "--kill-whom", "-s", "--signal"}

log_lock = threading.Lock()


def log(text):
    with log_lock:
        with open(LOG, "a") as out:
            out.write("%.3f %s\n" % (time.monotonic(), text))


def parse_seconds(text, default):
    text = text.strip()
    if not text:
        return default
    if text == "infinity":
        return 365 * 86400.0
    for suffix, factor in (("ms", 0.001), ("min", 60.0), ("s", 1.0), ("m", 60.0)):
        if text.endswith(suffix):
            return float(text[: -len(suffix)]) * factor
    return float(text)


def parse_unit_file(path):
    """{section: {key: [values]}}; an empty assignment resets the key's list."""
    sections = {}
    current = None
    pending = ""
    with open(path, encoding="utf-8") as f:
        for raw in f.read().split("\n"):
            line = raw.strip()
            if pending:
                line = pending + " " + line
                pending = ""
            if not line or line[0] in "#;":
                continue
            if line.endswith("\\"):
                pending = line[:-1]
                continue
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {})
                continue
            if current is None or "=" not in line:
                raise ValueError("%s: not a unit file line: %s" % (path, line))
            key, value = (part.strip() for part in line.split("=", 1))
            if value == "":
                current[key] = []
            else:
                current.setdefault(key, []).append(value)
    return sections


def start_time(pid):
    """The process's start time, so that a reused id is never taken for it; None when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[19])


def parents():
    """{pid: ppid} of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                text = f.read()
        except OSError:
            continue
        table[int(name)] = int(text[text.rfind(")") + 2:].split()[1])
    return table


class Unit:
    def __init__(self, name):
        self.name = name
        self.path = None
        self.sections = {}
        self.masked = False
        self.state = "inactive"
        self.result = "success"
        self.main = None
        self.main_start = None
        self.members = {}  # pid -> start time: the unit's "control group"
        self.ready = False
        self.stopping = False
        self.starts = []
        self.restart_at = None

    def load(self):
        self.path = None
        self.masked = False
        self.sections = {}
        for folder in UNIT_FOLDERS:
            candidate = os.path.join(folder, self.name)
            if os.path.islink(candidate) and os.path.realpath(candidate) == "/dev/null":
                self.masked = True
                self.path = candidate
                return
            if os.path.isfile(candidate):
                self.path = candidate
                self.sections = parse_unit_file(candidate)
                return

    def load_state(self):
        if self.masked:
            return "masked"
        return "loaded" if self.path or self.name.endswith(".target") else "not-found"

    def get(self, section, key, default=""):
        values = self.sections.get(section, {}).get(key, [])
        return values[-1] if values else default

    def get_list(self, section, key):
        result = []
        for value in self.sections.get(section, {}).get(key, []):
            result.extend(value.split())
        return result


class Manager:
    def __init__(self):
        self.lock = threading.Condition()
        self.units = {}
        self.own_pid = os.getpid()

    def unit(self, name):
        if name not in self.units:
            self.units[name] = Unit(name)
        return self.units[name]

    # ---- starting ----
    def closure(self, names):
        """The services to start for names, with those they want."""
        wanted = []

        def add(name):
            if name in wanted:
                return
            unit = self.unit(name)
            unit.load()
            wanted.append(name)
            for key in ("Wants", "Requires"):
                for other in unit.get_list("Unit", key):
                    if other.endswith(".service") or other.endswith(".target"):
                        add(other)

        for name in names:
            add(name)
        return self.ordered(wanted)

    def ordered(self, names):
        """names with every unit after those it is After= (or that are Before= it)."""
        after = {name: set() for name in names}
        for name in names:
            unit = self.units[name]
            for other in unit.get_list("Unit", "After"):
                if other in after:
                    after[name].add(other)
            for other in unit.get_list("Unit", "Before"):
                if other in after:
                    after[other].add(name)
        result = []
        while after:
            free = sorted(name for name, needs in after.items() if not needs - set(result))
            if not free:
                raise ValueError("ordering cycle among " + " ".join(sorted(after)))
            for name in free:
                result.append(name)
                del after[name]
        return result

    def start(self, names):
        for name in self.closure(names):
            unit = self.units[name]
            if unit.masked:
                raise ValueError("Unit %s is masked." % name)
            if name.endswith(".target"):
                continue
            if unit.path is None:
                if name in names:
                    raise ValueError("Unit %s not found." % name)
                continue
            self.start_unit(unit)

    def start_unit(self, unit):
        with self.lock:
            if unit.state in ("active", "activating"):
                return
        service = unit.sections.get("Service", {})
        for key in sorted(service):
            if key in SANDBOXING:
                log("%s: %s=%s not applied (no namespaces of the unit's own here)"
                    % (unit.name, key, " ".join(service[key])))
        exec_start = unit.get("Service", "ExecStart")
        if not exec_start:
            raise ValueError("%s has no ExecStart=" % unit.name)
        while exec_start[0] in "-@:+!":
            exec_start = exec_start[1:]
        argv = shlex.split(exec_start)
        if not argv[0].startswith("/"):
            raise ValueError("%s: ExecStart= is not an absolute path" % unit.name)
        user = unit.get("Service", "User")
        group = unit.get("Service", "Group")
        uid = pwd.getpwnam(user).pw_uid if user else 0
        gid = grp.getgrnam(group).gr_gid if group else (pwd.getpwnam(user).pw_gid if user else 0)
        env = {"PATH": DEFAULT_PATH, "LANG": os.environ.get("LANG", "C.UTF-8"),
               "INVOCATION_ID": uuid.uuid4().hex}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        for kind, base, mode_key in (("RuntimeDirectory", "/run", "RuntimeDirectoryMode"),
                                     ("StateDirectory", "/var/lib", "StateDirectoryMode")):
            folders = unit.get_list("Service", kind)
            mode = int(unit.get("Service", mode_key, "0755"), 8)
            for folder in folders:
                path = os.path.join(base, folder)
                os.makedirs(path, exist_ok=True)
                os.chmod(path, mode)
                os.chown(path, uid, gid)
            if folders:
                env[kind.upper().replace("DIRECTORY", "_DIRECTORY")] = ":".join(
                    os.path.join(base, f) for f in folders)
        for assignment in unit.get_list("Service", "Environment"):
            key, _, value = assignment.partition("=")
            env[key] = value
        kind = unit.get("Service", "Type", "simple")
        if kind == "notify":
            env["NOTIFY_SOCKET"] = NOTIFY
        output = os.open(os.path.join(RUN, unit.name + ".out"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        folder = unit.get("Service", "WorkingDirectory", "/")
        with self.lock:
            pid = os.fork()
            if pid == 0:
                try:
                    os.setsid()
                    null = os.open("/dev/null", os.O_RDONLY)
                    os.dup2(null, 0)
                    os.dup2(output, 1)
                    os.dup2(output, 2)
                    os.chdir(folder)
                    if user:
                        os.initgroups(user, gid)
                        os.setgid(gid)
                        os.setuid(uid)
                    signal.pthread_sigmask(signal.SIG_SETMASK, [])
                    os.execve(argv[0], argv, env)
                finally:
                    os._exit(203)
            os.close(output)
            unit.main = pid
            unit.main_start = start_time(pid)
            unit.members = {pid: unit.main_start}
            unit.ready = kind != "notify"
            unit.stopping = False
            unit.state = "activating" if kind == "notify" else "active"
            unit.result = "success"
            unit.starts.append(time.monotonic())
            log("%s: started %s (pid %d) from %s, Type=%s" % (unit.name, " ".join(argv), pid, unit.path, kind))
            if kind != "notify":
                return
            limit = parse_seconds(unit.get("Service", "TimeoutStartSec"), DEFAULT_START_TIMEOUT)
            deadline = time.monotonic() + limit
            while unit.main == pid and not unit.ready and time.monotonic() < deadline:
                self.lock.wait(0.1)
            if unit.main == pid and unit.ready:
                unit.state = "active"
                return
            if unit.main == pid:
                log("%s: no READY=1 within %.0f s" % (unit.name, limit))
                unit.result = "timeout"
        self.stop_unit(unit, failed=True)
        raise ValueError("Job for %s failed (%s)." % (unit.name, unit.result))

    # ---- stopping ----
    def stop(self, names):
        for name in reversed(self.ordered(names)):
            unit = self.units[name]
            if name.endswith(".target"):
                continue
            self.stop_unit(unit)

    def kill_members(self, unit, sig, main_too=True):
        for pid, started in list(unit.members.items()):
            if not main_too and pid == unit.main:
                continue
            if start_time(pid) == started:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass

    def stop_unit(self, unit, failed=False):
        with self.lock:
            unit.restart_at = None
            if unit.main is None:
                self.end_rest(unit)
                if not failed:
                    unit.state = "inactive" if unit.state != "failed" else unit.state
                return
            unit.stopping = True
            unit.state = "deactivating"
            mode = unit.get("Service", "KillMode", "control-group")
            log("%s: stopping (KillMode=%s)" % (unit.name, mode))
            if mode == "control-group":
                self.kill_members(unit, signal.SIGTERM)
            else:
                os.kill(unit.main, signal.SIGTERM)
            limit = parse_seconds(unit.get("Service", "TimeoutStopSec"), DEFAULT_STOP_TIMEOUT)
            deadline = time.monotonic() + limit
            while unit.main is not None and time.monotonic() < deadline:
                self.lock.wait(0.1)
            if unit.main is not None:
                log("%s: did not stop within %.0f s; SIGKILL" % (unit.name, limit))
                self.kill_members(unit, signal.SIGKILL)
                while unit.main is not None:
                    self.lock.wait(0.1)
            self.end_rest(unit)
            unit.stopping = False
            unit.state = "failed" if failed else "inactive"

    def end_rest(self, unit):
        """What stays of a unit whose main process ended: SIGKILL (KillMode=process: left)."""
        if unit.get("Service", "KillMode", "control-group") == "process":
            return
        rest = [pid for pid, started in unit.members.items() if start_time(pid) == started]
        if rest:
            log("%s: SIGKILL to the rest of the unit: %s" % (unit.name, " ".join(map(str, rest))))
            self.kill_members(unit, signal.SIGKILL)

    # ---- what the processes do ----
    def exited(self, pid, status):
        for unit in self.units.values():
            if unit.main != pid:
                continue
            code = os.waitstatus_to_exitcode(status)
            unit.members.pop(pid, None)
            unit.main = None
            log("%s: main process %d ended (%s)" % (
                unit.name, pid, "exit code %d" % code if code >= 0 else "signal %d" % -code))
            if unit.stopping:
                return
            clean = code == 0 or (code < 0 and -code in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP,
                                                           signal.SIGPIPE))
            self.end_rest(unit)
            unit.state = "inactive" if clean else "failed"
            unit.result = "success" if clean else ("exit-code" if code > 0 else "signal")
            policy = unit.get("Service", "Restart", "no")
            restart = policy == "always" or (policy in ("on-failure", "on-abnormal") and not clean)
            recent = [t for t in unit.starts if time.monotonic() - t < START_LIMIT_INTERVAL]
            if restart and len(recent) < START_LIMIT_BURST:
                delay = parse_seconds(unit.get("Service", "RestartSec"), 0.1)
                unit.restart_at = time.monotonic() + delay
                log("%s: restarting in %.1f s (Restart=%s)" % (unit.name, delay, policy))
            return

    def notified(self, pid, text):
        with self.lock:
            for unit in self.units.values():
                if unit.main is None or pid not in unit.members:
                    continue
                access = unit.get("Service", "NotifyAccess", "main")
                if access == "main" and pid != unit.main:
                    log("%s: notification from %d refused (NotifyAccess=main): %s" % (unit.name, pid, text))
                    return
                for line in text.split("\n"):
                    if line == "READY=1":
                        unit.ready = True
                        log("%s: READY=1" % unit.name)
                    elif line == "STOPPING=1":
                        log("%s: STOPPING=1" % unit.name)
                self.lock.notify_all()
                return
            log("notification from %d of no unit refused: %s" % (pid, text))

    def watch(self):
        """Reaps, follows each unit's processes and restarts what is due."""
        while True:
            with self.lock:
                while True:
                    try:
                        pid, status = os.waitpid(-1, os.WNOHANG)
                    except ChildProcessError:
                        break
                    if pid == 0:
                        break
                    self.exited(pid, status)
                table = parents()
                for unit in self.units.values():
                    if unit.main is None:
                        continue
                    known = set(unit.members)
                    for pid, parent in table.items():
                        chain, seen = pid, 0
                        while chain in table and chain not in known and seen < 64:
                            chain, seen = table[chain], seen + 1
                        if chain in known and pid not in unit.members:
                            started = start_time(pid)
                            if started is not None:
                                unit.members[pid] = started
                                known.add(pid)
                    for pid, started in list(unit.members.items()):
                        if start_time(pid) != started:
                            del unit.members[pid]
                due = [u for u in self.units.values() if u.restart_at and time.monotonic() >= u.restart_at]
                self.lock.notify_all()
            for unit in due:
                unit.restart_at = None
                threading.Thread(target=self.restart, args=(unit,), daemon=True).start()
            time.sleep(0.05)

    def restart(self, unit):
        # Apart from the watch, which must reap a restarted process that ends at once.
        try:
            self.start_unit(unit)
        except (ValueError, OSError) as error:
            log("%s: restart failed: %s" % (unit.name, error))

    def receive_notifications(self, sock):
        while True:
            data, ancillary, _, _ = sock.recvmsg(4096, socket.CMSG_SPACE(12))
            pid = None
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                    pid = struct.unpack("iII", payload[:12])[0]
            if pid is not None:
                self.notified(pid, data.decode("utf-8", "replace"))

    # ---- the control socket ----
    def show(self, unit, properties):
        values = {
            "Id": unit.name,
            "LoadState": unit.load_state(),
            "ActiveState": unit.state,
            "SubState": {"active": "running", "activating": "start", "deactivating": "stop"}.get(unit.state, "dead"),
            "Result": unit.result,
            "MainPID": str(unit.main or 0),
            "FragmentPath": unit.path or "",
            "ControlGroupPIDs": " ".join(str(p) for p in sorted(unit.members)),
        }
        return [(name, values.get(name, "")) for name in (properties or list(values))]

    def command(self, verb, names, options):
        if verb in ("daemon-reload", "daemon-reexec"):
            log(verb)
            return 0, ""
        if verb == "list-units":
            lines = ["%s %s %s" % (u.name, u.state, u.path or "") for u in self.units.values()]
            return 0, "\n".join(lines) + ("\n" if lines else "")
        for name in names:
            self.unit(name).load()
        if verb == "start":
            self.start(names)
            return 0, ""
        if verb == "stop":
            self.stop(names)
            return 0, ""
        if verb in ("restart", "reload-or-restart", "try-restart"):
            if verb == "try-restart":
                names = [n for n in names if self.units[n].state == "active"]
            self.stop(names)
            self.start(names)
            return 0, ""
        if verb in ("is-active", "is-failed"):
            states = [self.units[n].state for n in names]
            wanted = "active" if verb == "is-active" else "failed"
            quiet = "--quiet" in options or "-q" in options
            return (0 if all(s == wanted for s in states) else 3), ("" if quiet else "\n".join(states) + "\n")
        if verb in ("show", "status"):
            properties = []
            for option in options:
                if option.startswith("--property=") or option.startswith("-p="):
                    properties.extend(option.split("=", 1)[1].split(","))
            only_value = "--value" in options
            out = []
            for name in names:
                for key, value in self.show(self.units[name], properties):
                    out.append(value if only_value else "%s=%s" % (key, value))
            return 0, "\n".join(out) + "\n"
        return 1, "unknown command " + verb + "\n"

    def serve(self, client):
        with client:
            data = b""
            while not data.endswith(b"\n"):
                chunk = client.recv(65536)
                if not chunk:
                    return
                data += chunk
            request = json.loads(data)
            verb, names, options = request["verb"], request["names"], request["options"]
            log("systemctl %s %s" % (verb, " ".join(options + names)))
            try:
                code, out = self.command(verb, names, options)
            except (ValueError, OSError, KeyError) as error:
                code, out = 1, str(error) + "\n"
                log("systemctl %s: %s" % (verb, error))
            client.sendall(json.dumps({"code": code, "out": out}).encode() + b"\n")

    def run(self):
        os.makedirs(RUN, mode=0o700, exist_ok=True)
        os.makedirs(MARKER, mode=0o755, exist_ok=True)
        # Processes that leave their parent come to the manager, as they would to systemd.
        PR_SET_CHILD_SUBREAPER = 36
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        if os.path.exists(NOTIFY):
            os.unlink(NOTIFY)
        notify.bind(NOTIFY)
        os.chmod(NOTIFY, 0o777)
        control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(CONTROL):
            os.unlink(CONTROL)
        control.bind(CONTROL + ".new")
        os.chmod(CONTROL + ".new", 0o600)
        control.listen(16)
        threading.Thread(target=self.watch, daemon=True).start()
        threading.Thread(target=self.receive_notifications, args=(notify,), daemon=True).start()
        os.rename(CONTROL + ".new", CONTROL)
        log("manager %d ready" % self.own_pid)
        while True:
            client, _ = control.accept()
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()


def systemctl(args):
    verb, names, options = None, [], []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "--":
            names.extend(args[i + 1:])
            break
        if arg.startswith("-"):
            if arg in VALUED_OPTIONS and i + 1 < len(args):
                options.append(arg + "=" + args[i + 1])
                i += 1
            else:
                options.append(arg)
        elif verb is None:
            verb = arg
        else:
            names.append(arg)
        i += 1
    offline = any(o.startswith("--root") for o in options)
    if verb not in MANAGER_COMMANDS or offline:
        os.execv(REAL_SYSTEMCTL, ["systemctl"] + args)
    names = [n if "." in n else n + ".service" for n in names]
    try:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(CONTROL)
    except OSError:
        sys.stderr.write("System has not been booted with systemd as init system (PID 1). Can't operate.\n")
        return 1
    with sock:
        sock.sendall(json.dumps({"verb": verb, "names": names, "options": options}).encode() + b"\n")
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    answer = json.loads(data)
    (sys.stdout if answer["code"] in (0, 3) else sys.stderr).write(answer["out"])
    return answer["code"]


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "manager":
        Manager().run()
        return 0
    if len(sys.argv) >= 2 and sys.argv[1] == "systemctl":
        return systemctl(sys.argv[2:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
