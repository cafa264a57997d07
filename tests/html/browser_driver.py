#!/usr/bin/python3
"""Drives Debian's headless Chromium for the browser tests, one JSON command a line.

Reads commands on standard input and answers each with one JSON line on standard output:
{"ok": true, "value": ...} or {"ok": false, "error": "..."}. The first line it writes
tells whether the browser started. Commands ("op"): open url, click id, type id text,
text id, eval js, wait js timeout (seconds, until the expression is true), screenshot
path, reload, leave (closes the page's tab and goes on in a fresh one), quit. The
browser gets a fresh profile folder and the flags the suite needs; at the end it and its
driver are ended by process id, and the profile folder is removed.
"""

import ctypes
import json
import os
import shutil
import signal
import sys
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
FLAGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",
    "--no-proxy-server",
    "--window-size=800,600",
]


def answer(ok, value=None, error=None):
    line = {"ok": ok}
    if ok:
        line["value"] = value
    else:
        line["error"] = error
    sys.stdout.write(json.dumps(line) + "\n")
    sys.stdout.flush()


def children(pid):
    """Every process whose parent chain leads to pid."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("latin-1")
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            continue
        parents.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def start_time(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode("latin-1")
        return stat[stat.rindex(")") + 2:].split()[19]
    except (OSError, ValueError):
        return None


class Session:
    def __init__(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="qv-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        flags = list(FLAGS)
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        for flag in flags + ["--user-data-dir=" + self.profile]:
            options.add_argument(flag)
        self.service = Service(executable_path=CHROMEDRIVER)
        self.driver = webdriver.Chrome(service=self.service, options=options)
        self.driver.set_page_load_timeout(60)
        self.driver.set_script_timeout(60)

    def element(self, ident):
        from selenium.webdriver.common.by import By

        return self.driver.find_element(By.ID, ident)

    def run(self, command):
        op = command.get("op")
        d = self.driver
        if op == "open":
            d.get(command["url"])
            return d.current_url
        if op == "click":
            self.element(command["id"]).click()
            return None
        if op == "type":
            el = self.element(command["id"])
            el.clear()
            el.send_keys(command["text"])
            return None
        if op == "text":
            return self.element(command["id"]).get_property("textContent")
        if op == "eval":
            return d.execute_script(command["js"])
        if op == "wait":
            deadline = time.monotonic() + float(command.get("timeout", 30))
            while time.monotonic() < deadline:
                if d.execute_script("return !!(" + command["js"] + ");"):
                    return True
                time.sleep(0.02)
            raise TimeoutError("still false: " + command["js"])
        if op == "screenshot":
            if not d.save_screenshot(command["path"]):
                raise OSError("no screenshot")
            return command["path"]
        if op == "reload":
            d.refresh()
            return None
        if op == "leave":
            old = d.current_window_handle
            d.switch_to.new_window("tab")
            fresh = d.current_window_handle
            d.switch_to.window(old)
            d.close()
            d.switch_to.window(fresh)
            return None
        raise ValueError("unknown op " + str(op))

    def end(self):
        driver_pid = self.service.process.pid if self.service.process else None
        started = {}
        if driver_pid:
            for pid in [driver_pid] + children(driver_pid):
                started[pid] = start_time(pid)
        try:
            self.driver.quit()
        except Exception:  # the browser may be gone already
            pass
        # Whatever survived the orderly end is ended by its process id (when that id
        # still names the same process).
        for pid, when in started.items():
            if when is not None and start_time(pid) == when:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        shutil.rmtree(self.profile, ignore_errors=True)


def main():
    # End with the test that started us, even when it dies without a word.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            answer(False, error="missing " + path)
            return
    try:
        import selenium  # noqa: F401
    except ImportError:
        answer(False, error="missing python3-selenium")
        return
    try:
        session = Session()
    except Exception as e:
        answer(False, error="browser did not start: " + str(e))
        return
    try:
        answer(True, "started")
        for line in sys.stdin:
            if not line.strip():
                continue
            command = json.loads(line)
            if command.get("op") == "quit":
                break
            try:
                answer(True, session.run(command))
            except Exception as e:
                answer(False, error=type(e).__name__ + ": " + str(e))
    finally:
        session.end()
        answer(True, "ended")


if __name__ == "__main__":
    main()
