#!/usr/bin/python3
"""The demo's person at the browser: headless Chromium on qvapp's pages.

Runs in the client namespace, where qvapp serves its pages on 127.0.0.1. qvapp opens each
page through the `chromium` that scripts/demo.sh puts first in its PATH, which only
writes the page's opening address to PAGES, one a line; this script opens each address
in a tab of its own headless Chromium (Debian's, through Selenium and chromedriver) and
acts there as a person would: the tray page's menu connects, the pings cross the tunnel,
the settings and version windows open from the tray's menu, and a screenshot of every
page goes to SHOTS (the tray's before and after; each window's, also those qvapp opens
by itself). Then the tray's menu disconnects and ends qvapp, unless --hold.

With --update, the update step instead: qvapp was started again in a terminal (the tmux
server DEMO_TERMINAL) while the update list offers version 12. The person answers qvapp's
question with Yes, reads the updater in the terminal and answers its question whether to
start qvapp again with y; qvapp comes back (as the person's user, from the installation
DEMO_INSTALL), its tray connects, the page it opens for the connection names version
12.0.0.0 in its title, the tray disconnects and exits. The terminal is shown as a page of its text for its screenshot.

Usage: demo_pages.py PAGES SHOTS CLIENT_NS SERVER_NS [--hold | --update]
Prints "demo: ..." lines, what was not shown among them; exit code 1 with the reason
when a step fails.
"""

import html
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# The browser runs as the person's user when these are given (qvapp's pages admit only
# the user that runs qvapp): a driver that starts /usr/bin/chromedriver as that user,
# and the user's id, which gets the browser's profile folder.
DRIVER = os.environ.get("DEMO_CHROMEDRIVER") or CHROMEDRIVER
BROWSER_UID = int(os.environ["DEMO_BROWSER_UID"]) if os.environ.get("DEMO_BROWSER_UID") else None
# The tray menu's commands (app/sca_resources.h).
MENU_CONNECT = 32773
MENU_DISCONNECT = 32784
MENU_SETTING = 32777
MENU_STATUS = 32788
MENU_VERSION = 32786
MENU_EXIT = 32797
MENU_SAVELOG = 32789
MENU_SUPPORT = 32790
# The pages by their start file: the platform's and the language library's.
PAGE_NAMES = {
    "tray.html": "tray",
    "box.html": "message-box",
    "save_as.html": "save-as",
    "1101.html": "settings",
    "1102.html": "sign-up",
    "1103.html": "security",
    "1104.html": "connected",
    "1105.html": "notice",
    "139.html": "status",
    "133.html": "version",
}
CONNECTED_TEXT = "Connected to the virtual network"
DISCONNECTED_TEXTS = ("Disconnected from the virtual network", "Not connected to the virtual network")
STEP_SECONDS = 60
# The account the connection is set up with in the settings page (the test peer's and
# the web account service's stand-in's), and the box that says it was saved.
ACCOUNT = ("alice@example.com", "connection-secret-1")
SAVED_TEXT = "The settings were saved."
WINDOW_SECONDS = 30
# The update: qvapp's start up to its question, the download, the backup and the
# unzipping up to the updater's question, and qvapp's new start up to its tray (which
# waits for the service the launcher starts).
UPDATE_SECONDS = 120
# The package's version text, which the windows' titles show.
NEW_VERSION_TEXT = "12.0.0.0"
TERMINAL = os.environ.get("DEMO_TERMINAL")


class Failed(Exception):
    pass


def say(text):
    print("demo: " + text, flush=True)


class Pages:
    """The opening addresses qvapp asked a browser for, in order."""

    def __init__(self, path):
        self.path = path
        self.taken = 0

    def take(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                lines = [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            lines = []
        fresh = lines[self.taken:]
        self.taken = len(lines)
        return fresh


class Person:
    def __init__(self, pages, shots):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.pages = pages
        self.shots = shots
        # (A second run goes on with the numbers of the first's screenshots.)
        self.shot_count = len([f for f in os.listdir(shots) if f[:2].isdigit()])
        self.shown = []  # the windows' pages shown, by name
        self.profile = tempfile.mkdtemp(prefix="qv-demo-chromium-")
        if BROWSER_UID is not None:
            os.chown(self.profile, BROWSER_UID, -1)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                     "--no-proxy-server", "--window-size=800,600", "--user-data-dir=" + self.profile]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.service = Service(executable_path=DRIVER)
        self.driver = webdriver.Chrome(service=self.service, options=options)
        self.driver.set_page_load_timeout(STEP_SECONDS)
        self.tray_tab = None
        self.save_path = None  # the path the next save-as window is given
        self.waiting = []  # the pages qvapp opened that were not shown yet

    def end(self):
        try:
            self.driver.quit()
        except Exception:
            pass
        shutil.rmtree(self.profile, ignore_errors=True)

    def wait(self, script, what, seconds=STEP_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if self.driver.execute_script("return !!(" + script + ");"):
                    return
            except Exception:
                pass
            time.sleep(0.1)
        raise Failed(what + " did not happen within %d s" % seconds)

    def screenshot(self, name):
        self.shot_count += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.shot_count, name))
        if not self.driver.save_screenshot(path):
            raise Failed("no screenshot of " + name)
        say("screenshot " + path)
        return path

    def tooltip(self):
        return self.driver.execute_script("return document.getElementById('tooltip').textContent;")

    def open_tray(self, seconds=STEP_SECONDS):
        deadline = time.monotonic() + seconds
        urls = self.waiting
        while not urls and time.monotonic() < deadline:
            urls = self.pages.take()
            time.sleep(0.1)
        if not urls:
            raise Failed("qvapp opened no tray page within %d s" % seconds)
        self.waiting = urls[1:]
        self.driver.get(urls[0])
        self.tray_tab = self.driver.current_window_handle
        self.wait("document.getElementById('shown') && document.getElementById('shown').value === '1'",
                  "the tray page showing the icon")
        say("the tray page is open; its tooltip: " + self.tooltip())

    def show_windows(self, seconds, wanted=None):
        """Shows each page qvapp opens within the time (each in a tab of its own, a
        screenshot, then the tab closed, which ends its window), until one named wanted."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            urls, self.waiting = self.waiting + self.pages.take(), []
            for url in urls:
                name = self.show_window(url)
                if name == wanted:
                    return True
            time.sleep(0.1)
        return wanted is None

    def show_window(self, url):
        self.driver.switch_to.new_window("tab")
        self.driver.get(url)
        page = self.driver.current_url.split("?")[0].rsplit("/", 1)[-1]
        name = PAGE_NAMES.get(page, page)
        try:
            self.wait("document.readyState === 'complete' && document.body && "
                      "document.body.innerText.trim() !== ''", "the %s page loading" % name)
            if self.driver.execute_script("return document.body.innerText.trim();") == "Not Found":
                say("qvapp opened the %s window, but its page %s is not in this build" % (name, page))
                name += "-page-missing"
            else:
                # Where the page's script fills it in: a moment for the bridge's values.
                time.sleep(0.5)
                say("qvapp opened the %s window (%s)" % (name, page))
            if name == "save-as" and self.save_path:
                self.save_as(self.save_path)
                self.save_path = None
            else:
                self.screenshot(name)
            self.shown.append(name)
            self.close_window()
        finally:
            if self.driver.current_window_handle != self.tray_tab:
                self.driver.close()
            self.driver.switch_to.window(self.tray_tab)
        return name

    def save_as(self, path):
        """A person's answer in the save-as window: the file's path, then Save."""
        from selenium.webdriver.common.by import By

        field = self.driver.find_element(By.ID, "path")
        field.clear()
        field.send_keys(path)
        self.screenshot("save-as-" + os.path.basename(path).replace(".", "-"))
        self.driver.find_element(By.ID, "btnSave").click()
        say("saved as " + path)

    def close_window(self):
        """The window's own OK or Close, as a person ends it (a page without one is closed)."""
        from selenium.webdriver.common.by import By

        tab = self.driver.current_window_handle
        for ident in ("btnOk", "btnClose"):
            buttons = [b for b in self.driver.find_elements(By.ID, ident) if b.is_displayed()]
            if buttons:
                buttons[0].click()
                break
        # The page may close its own tab; the demo closes what stays.
        if tab in self.driver.window_handles:
            self.driver.close()
        self.driver.switch_to.window(self.tray_tab)

    def menu(self, command, seconds=STEP_SECONDS):
        """Right-click on the icon, then the menu's item: "chosen", "greyed" or "absent"."""
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By

        self.driver.switch_to.window(self.tray_tab)
        # A window still open (one whose tab was closed ends after a few seconds) keeps
        # the menu away: the right click is tried again.
        deadline = time.monotonic() + seconds
        while True:
            ActionChains(self.driver).context_click(self.driver.find_element(By.ID, "iconBox")).perform()
            try:
                self.wait("!document.getElementById('menu').hidden", "the tray menu", seconds=2)
                break
            except Failed:
                if time.monotonic() > deadline:
                    raise Failed("the tray menu did not open within %d s" % seconds)
        buttons = self.driver.find_elements(By.CSS_SELECTOR, "#menu button[data-command='%d']" % command)
        if not buttons or not buttons[0].is_enabled():
            self.driver.execute_script("document.body.click();")
            self.wait("document.getElementById('menu').hidden", "the tray menu closing")
            return "absent" if not buttons else "greyed"
        buttons[0].click()
        return "chosen"

    def next_page(self, what, seconds=WINDOW_SECONDS):
        """The next page qvapp opens: its tab, its page loaded."""
        deadline = time.monotonic() + seconds
        while not self.waiting and time.monotonic() < deadline:
            self.waiting += self.pages.take()
            time.sleep(0.1)
        if not self.waiting:
            raise Failed("qvapp opened no %s window within %d s" % (what, seconds))
        self.driver.switch_to.new_window("tab")
        self.driver.get(self.waiting.pop(0))
        self.wait("document.readyState === 'complete' && document.body && "
                  "document.body.innerText.trim() !== ''", "the %s page loading" % what)
        time.sleep(0.5)  # where the page's script fills it in: a moment for the bridge's values
        return self.driver.current_window_handle

    def set_up_account(self, email, password):
        """The connection's account typed into the settings page and saved, as a person
        does before the first connection; the page's Save checks it with the account service."""
        from selenium.webdriver.common.by import By

        self.choose(MENU_SETTING, "Settings")
        settings = self.next_page("settings")
        self.shown.append("settings")
        self.screenshot("settings-before")
        for ident, text in (("email", email), ("password", password)):
            field = self.driver.find_element(By.ID, ident)
            field.clear()
            field.send_keys(text)
        self.wait("!document.getElementById('btnSave').disabled", "the settings page's Save being enabled")
        self.screenshot("settings-typed")
        self.driver.find_element(By.ID, "btnSave").click()
        self.next_page("box after Save")
        self.shown.append("message-box")
        answer = self.driver.execute_script("return document.getElementById('text').textContent;")
        self.screenshot("settings-saved-box")
        say("the settings page's Save: " + answer)
        self.close_window()
        if SAVED_TEXT not in answer:
            raise Failed("the settings page did not save the account: " + answer)
        self.driver.switch_to.window(settings)
        self.wait("document.getElementById('account_email').textContent === '%s'" % email,
                  "the settings page showing the saved account")
        self.screenshot("settings-saved")
        self.close_window()

    def show_terminal(self, name):
        """The terminal's text as a page of its own, for its screenshot (and the text beside it)."""
        text = terminal_text().rstrip()
        page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>terminal</title></head>"
                "<body style='margin:0;background:#111;color:#ddd'><pre style='font:13px monospace;"
                "padding:8px;white-space:pre-wrap'>%s</pre></body></html>" % html.escape(text))
        back = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        self.driver.get("data:text/html;charset=utf-8," + urllib.parse.quote(page))
        path = self.screenshot(name)
        with open(path[:-len(".png")] + ".txt", "w", encoding="utf-8") as f:
            f.write(text + "\n")
        self.driver.close()
        self.driver.switch_to.window(back)
        return text

    def choose(self, command, what):
        chosen = self.menu(command)
        if chosen != "chosen":
            raise Failed("the tray menu's %s is %s" % (what, chosen))


def terminal_text():
    result = subprocess.run(["tmux", "-S", TERMINAL, "capture-pane", "-p", "-J", "-S", "-200", "-t", "qvapp"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.stdout


def wait_for_terminal(text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if text in terminal_text():
            return
        time.sleep(0.2)
    raise Failed("the terminal did not show %r within %d s; it shows:\n%s" % (text, seconds, terminal_text()))


def users_of(program):
    """The real user ids of the processes that run the program (this process namespace's)."""
    uids = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink("/proc/%s/exe" % entry) == program:
                with open("/proc/%s/status" % entry) as f:
                    uids += [int(line.split()[1]) for line in f if line.startswith("Uid:")]
        except OSError:
            pass
    return uids


def wait_for_file(path, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return True
        time.sleep(0.2)
    return False


def ping(namespace, address):
    result = subprocess.run(["ip", "netns", "exec", namespace, "ping", "-6", "-n", "-c", "3", "-w", "10", address],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        raise Failed("no ping6 from %s to %s" % (namespace, address))


def run(person, client_ns, server_ns, hold):
    times = []
    not_shown = []

    def step(name, started):
        times.append((name, time.monotonic() - started))

    started = time.monotonic()
    person.open_tray()
    person.screenshot("tray-disconnected")
    step("tray page open", started)

    started = time.monotonic()
    say("the tray menu: Settings, to set up the connection's account " + ACCOUNT[0])
    person.set_up_account(*ACCOUNT)
    step("the account set up in the settings page", started)

    started = time.monotonic()
    say("the tray menu: Connect")
    person.choose(MENU_CONNECT, "Connect")
    person.wait("document.getElementById('tooltip').textContent.includes('%s')" % CONNECTED_TEXT,
                "the tray showing the connection")
    say("the tray says: " + person.tooltip())
    person.screenshot("tray-connected")
    step("connect from the tray", started)
    # The tray shows the connection's page by itself.
    if not person.show_windows(WINDOW_SECONDS, "connected"):
        not_shown.append(("connected", "the tray opened no page for the connection"))

    started = time.monotonic()
    say("ping6 from the client namespace to the tunnel server's end 2001:db8:1::2:")
    ping(client_ns, "2001:db8:1::2")
    say("ping6 from the server namespace to the adapter's address 2001:db8:1::1:")
    ping(server_ns, "2001:db8:1::1")
    step("ping6 both ways", started)

    started = time.monotonic()
    for command, name in ((MENU_SETTING, "settings"), (MENU_STATUS, "status"), (MENU_VERSION, "version")):
        person.show_windows(0)
        say("the tray menu: the %s window" % name)
        try:
            chosen = person.menu(command)
        except Failed as e:
            not_shown.append((name, str(e)))
            continue
        if chosen != "chosen":
            not_shown.append((name, "the tray menu has no item for it" if chosen == "absent" else "greyed"))
        elif not person.show_windows(WINDOW_SECONDS, name):
            not_shown.append((name, "no page opened within %d s" % WINDOW_SECONDS))
    step("the windows from the tray's menu", started)

    # The support commands: the log copy and the support report, each to a file the
    # save-as window is given (the report is written by qvsupport, started apart).
    started = time.monotonic()
    for command, name, file_name in ((MENU_SAVELOG, "log copy", "support.log"),
                                     (MENU_SUPPORT, "support report", "support.txt")):
        person.show_windows(0)
        # (qvapp writes it as its user: into a folder of that user's, copied beside the
        # screenshots once there.)
        path = os.path.join(os.environ.get("DEMO_SAVE_DIR") or person.shots, file_name)
        say("the tray menu: the %s, saved as %s" % (name, path))
        person.save_path = path
        try:
            chosen = person.menu(command)
        except Failed as e:
            not_shown.append((name, str(e)))
            continue
        if chosen != "chosen":
            not_shown.append((name, "the tray menu has it " + chosen))
        elif not person.show_windows(WINDOW_SECONDS, "save-as"):
            not_shown.append((name, "no save-as window opened within %d s" % WINDOW_SECONDS))
        elif not wait_for_file(path, STEP_SECONDS):
            raise Failed("the %s did not reach %s within %d s" % (name, path, STEP_SECONDS))
        else:
            say("the %s is in %s (%d bytes)" % (name, path, os.path.getsize(path)))
            if os.path.dirname(path) != person.shots:
                shutil.copyfile(path, os.path.join(person.shots, file_name))
    step("the log copy and the support report", started)

    if not hold:
        started = time.monotonic()
        person.show_windows(2)
        say("the tray menu: Disconnect")
        person.choose(MENU_DISCONNECT, "Disconnect")
        person.wait(" || ".join("document.getElementById('tooltip').textContent.includes('%s')" % text
                                for text in DISCONNECTED_TEXTS), "the tray showing the end of the connection")
        say("the tray says: " + person.tooltip())
        person.screenshot("tray-disconnected-again")
        person.show_windows(0)
        say("the tray menu: Exit")
        person.choose(MENU_EXIT, "Exit")
        step("disconnect and exit from the tray", started)
    for name, seconds in times:
        say("time: %-40s %6.1f s" % (name, seconds))
    say("the windows shown: " + (", ".join(person.shown) or "none"))
    for name, why in not_shown:
        say("NOT SHOWN: the %s window: %s" % (name, why))


def update(person):
    """The update step: qvapp, started again, offers version 12 (see the module's text)."""
    from selenium.webdriver.common.by import By

    times = []

    def step(name, started):
        times.append((name, time.monotonic() - started))

    started = time.monotonic()
    first_tab = person.driver.current_window_handle
    person.next_page("update question", seconds=UPDATE_SECONDS)
    question = person.driver.execute_script("return document.getElementById('text').textContent;")
    say("qvapp asks: " + question)
    person.shown.append("message-box")
    person.screenshot("update-offered")
    yes = [b for b in person.driver.find_elements(By.ID, "btnYes") if b.is_displayed()]
    if not yes:
        raise Failed("qvapp's update question has no Yes")
    question_tab = person.driver.current_window_handle
    yes[0].click()
    say("the person answers Yes")
    # The page may close its own tab; the demo closes what stays.
    if question_tab in person.driver.window_handles:
        person.driver.close()
    person.driver.switch_to.window(first_tab)
    step("the update offered and accepted", started)

    started = time.monotonic()
    wait_for_terminal("[y/N]", UPDATE_SECONDS)
    text = person.show_terminal("terminal-updater-asks")
    say("the updater in the terminal:\n" + text)
    subprocess.run(["tmux", "-S", TERMINAL, "send-keys", "-t", "qvapp", "y", "Enter"], check=True)
    say("the person answers y")
    step("the updater: download, install, its question", started)

    started = time.monotonic()
    person.open_tray(UPDATE_SECONDS)
    say("qvapp is back; its tray page is open; its tooltip: " + person.tooltip())
    person.screenshot("tray-after-update")
    person.show_terminal("terminal-after-update")
    uids = users_of(os.path.join(os.environ["DEMO_INSTALL"], "qvapp"))
    if BROWSER_UID is not None and uids != [BROWSER_UID]:
        raise Failed("the qvapp that came back runs as %s, not as the person's user %d" % (uids, BROWSER_UID))
    step("qvapp back with its tray", started)

    started = time.monotonic()
    say("the tray menu: Connect")
    person.choose(MENU_CONNECT, "Connect")
    person.wait("document.getElementById('tooltip').textContent.includes('%s')" % CONNECTED_TEXT,
                "the tray showing the connection")
    say("the tray says: " + person.tooltip())
    person.screenshot("tray-connected-after-update")
    step("connect from the tray", started)

    # The page qvapp opens for the connection names the installed version in its title.
    started = time.monotonic()
    person.next_page("connected", seconds=STEP_SECONDS)
    person.shown.append("connected")
    person.wait("document.title.includes('%s')" % NEW_VERSION_TEXT,
                "the connected page's title naming version " + NEW_VERSION_TEXT)
    say("the connected page's title: " + person.driver.title)
    person.screenshot("connected-after-update")
    person.close_window()
    step("the connected page of version 12", started)

    started = time.monotonic()
    person.show_windows(2)
    say("the tray menu: Disconnect")
    person.choose(MENU_DISCONNECT, "Disconnect")
    person.wait(" || ".join("document.getElementById('tooltip').textContent.includes('%s')" % text
                            for text in DISCONNECTED_TEXTS), "the tray showing the end of the connection")
    say("the tray says: " + person.tooltip())
    person.screenshot("tray-disconnected-after-update")
    person.show_windows(0)
    say("the tray menu: Exit")
    person.choose(MENU_EXIT, "Exit")
    step("disconnect and exit from the tray", started)
    for name, seconds in times:
        say("time: %-40s %6.1f s" % (name, seconds))
    say("the windows shown: " + (", ".join(person.shown) or "none"))


def main():
    args = [a for a in sys.argv[1:] if a not in ("--hold", "--update")]
    hold = "--hold" in sys.argv[1:]
    updating = "--update" in sys.argv[1:]
    if len(args) != 4:
        sys.exit(__doc__)
    pages, shots, client_ns, server_ns = args
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            sys.exit("demo: FAILED: missing " + path + " (scripts/packages/html.list)")
    os.makedirs(shots, exist_ok=True)
    person = Person(Pages(pages), shots)
    try:
        if updating:
            update(person)
        else:
            run(person, client_ns, server_ns, hold)
    except Failed as e:
        try:
            person.screenshot("at-the-failure")
        except Exception:
            pass
        print("demo: FAILED: " + str(e), file=sys.stderr)
        sys.exit(1)
    finally:
        person.end()


if __name__ == "__main__":
    main()
