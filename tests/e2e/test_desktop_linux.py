"""The main window on a Linux desktop, from outside: under a real window manager (openbox) with
real pointer and key input (xdotool), the save folder of the desktop's user-dirs.dirs, the names a
screen reader reads on the accessibility bus, the system proxy of GNOME and KDE and the user's own
proxy put back, a second start, and the root certificate in the stores the clients read."""
import json
import os
import shutil
import subprocess
import unittest

from app_harness import LUMIQO, AppCase, Display, end_process, have, port_open, wait_for
from harness import HttpsOrigin, Origin, TestAuthority, reply, wait_port


class DesktopCase(AppCase):
    """A main window in a throw-away home; `start` waits for its window line."""

    language = "en"

    def setUp(self):
        self.make_home("lumiqo-linux-")
        self.open_actions()
        self.env = self.display_env(LUMIQO_TEST_ACTIONS=self.actions)

    def write_config(self, startup=False, system_proxy=False, **more):
        self.write_settings("localServerConfig",
                            {"port": self.port, "startup": startup, "enableSystemProxy": system_proxy, **more})

    def start(self, env=None, wait=True):
        log = open(os.path.join(self.home, "stderr-%d.log" % len(os.listdir(self.home))), "wb")
        self.addCleanup(log.close)
        process = self.launch(env=env or self.env, stderr=log)
        if wait:
            self.wait_line("window")
        return process

    def window_id(self):
        return wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", "^(Lumiqo|露米柯)$").split(),
                        what="the X window")[0]

    def geometry(self, xid):
        """The window's place and size as the X server has them: (x, y, width, height)."""
        out = self.xdotool("getwindowgeometry", "--shell", xid)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class WindowManagerCase(DesktopCase):
    """The same on a display with openbox managing the windows, as on a user's desktop."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        ready = os.path.join(cls.display.name.replace(":", "/tmp/lumiqo-openbox-") + ".ready")
        if os.path.exists(ready):
            os.remove(ready)
        cls.manager = subprocess.Popen(["openbox", "--startup", "touch " + ready], env=cls.display.env(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(end_process, cls.manager)
        cls.addClassCleanup(lambda: os.path.exists(ready) and os.remove(ready))
        wait_for(lambda: os.path.exists(ready), what="openbox to manage the display")


@unittest.skipUnless(have("Xvfb", "xdotool", "openbox"), "needs Xvfb, xdotool, openbox and the built program")
class TitleBarTest(WindowManagerCase):
    def test_double_click_maximises_and_restores_and_a_drag_moves(self):
        self.write_settings("UiConfig", {"language": "en", "windowPosition": {"dx": 100.0, "dy": 80.0},
                                         "windowSize": {"width": 900.0, "height": 620.0}})
        self.start()
        xid = self.window_id()
        placed = wait_for(lambda: (lambda g: g if g[2] == 900 else None)(self.geometry(xid)), what="the placed window")

        def double_click():
            # A point of the title bar, where the window is now, away from its buttons and its title.
            x, y = self.geometry(xid)[:2]
            self.xdotool("mousemove", str(x + 120), str(y + 15), "click", "--repeat", "2", "--delay", "60", "1",
                         check=True)

        double_click()
        wait_for(lambda: self.geometry(xid)[2:] == (1400, 900), what="the window maximised")
        double_click()
        wait_for(lambda: self.geometry(xid)[2:] == (900, 620), what="the window restored")

        # A press and a travel past the drag distance moves the window with the window manager.
        before = self.geometry(xid)
        start = (before[0] + 120, before[1] + 15)
        self.xdotool("mousemove", str(start[0]), str(start[1]), "mousedown", "1", check=True)
        for step in range(1, 11):
            self.xdotool("mousemove", str(start[0] + 15 * step), str(start[1] + 8 * step), check=True)
        self.xdotool("mouseup", "1", check=True)
        moved = wait_for(lambda: (lambda g: g if g[0] >= before[0] + 100 else None)(self.geometry(xid)),
                         what="the window moved by the drag")
        self.assertEqual(moved[2:], (900, 620))


@unittest.skipUnless(have("Xvfb", "xdotool", "openbox"), "needs Xvfb, xdotool, openbox and the built program")
class SecondStartTest(WindowManagerCase):
    def visible(self):
        return bool(self.xdotool("search", "--onlyvisible", "--name", "^Lumiqo$").split())

    def test_a_second_start_raises_the_first_and_a_dead_ones_socket_does_not_stop_a_start(self):
        self.write_config(startup=True)
        self.write_settings("UiConfig", {"language": "en", "windowPosition": {"dx": 30.0, "dy": 30.0}})
        self.env["LUMIQO_TEST_FAKE_TRAY"] = "1"
        first = self.start()
        wait_port(self.port, timeout=30)
        # Closed to the tray: hidden, the proxy still running.
        self.act({"do": "windowButton", "button": "close"})
        wait_for(lambda: not self.visible(), what="the window hidden")

        second_journal = os.path.join(self.home, "second.jsonl")
        second = self.launch(env=dict(self.env, LUMIQO_TEST_JOURNAL=second_journal, LUMIQO_TEST_ACTIONS=""),
                             stderr=subprocess.PIPE)
        _, err = second.communicate(timeout=30)
        self.assertEqual(second.returncode, 0, err)
        self.assertIn(b"brought to the front", err)
        self.wait_line("raise", id=0)
        wait_for(self.visible, what="the first window shown again")
        xid = self.window_id()
        wait_for(lambda: self.xdotool("getactivewindow").strip() == xid, what="the first window focused")
        self.assertEqual(first.poll(), None, "the first window runs on")
        with open(second_journal) as journal:
            self.assertFalse([line for line in journal if '"kind":"window"' in line],
                             "the second start showed no window")
        self.assertTrue(port_open(self.port))

        # A main window that dies leaves its socket and token file; the next start is not held up.
        first.kill()
        first.wait(timeout=10)
        self.assertTrue(os.path.exists(os.path.join(self.settings, "windows.sock")))
        self.assertTrue(os.path.exists(os.path.join(self.settings, "windows.token")))
        os.remove(self.journal)
        third = self.start()
        wait_port(self.port, timeout=30)
        self.assertEqual(third.poll(), None)
        self.end(third)


ATSPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ATSPI_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")
# The roles of controls a user works with; each must have a name a screen reader can say.
CONTROL_ROLES = {"push button", "toggle button", "check box", "radio button", "slider", "list", "combo box",
                 "text", "entry", "spin button", "page tab", "link", "menu item"}


def have_atspi():
    if not (os.path.exists(ATSPI_LAUNCHER) and shutil.which("dbus-daemon")):
        return False
    probe = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('Atspi', '2.0')"],
                           capture_output=True)
    return probe.returncode == 0


class AccessibilityCase(WindowManagerCase):
    """A session bus and an accessibility bus of the test's own, which the program reports to."""

    def setUp(self):
        super().setUp()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=self.display.env())
        self.addCleanup(end_process, bus)
        self.bus_address = bus.stdout.readline().decode().strip()
        self.assertTrue(self.bus_address, "dbus-daemon gave no address")
        bus_env = dict(self.display.env(), DBUS_SESSION_BUS_ADDRESS=self.bus_address, XDG_RUNTIME_DIR=self.home)
        launcher = subprocess.Popen([ATSPI_LAUNCHER, "--launch-immediately"], env=bus_env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, launcher)
        wait_for(lambda: subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                         "org.a11y.Bus.GetAddress"], env=bus_env, capture_output=True).returncode == 0,
                 what="the accessibility bus")
        self.env.update(DBUS_SESSION_BUS_ADDRESS=self.bus_address, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")

    def tree(self):
        out = subprocess.run(["/usr/bin/python3", ATSPI_TREE, "Lumiqo"], capture_output=True, text=True, timeout=60,
                             env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address, DISPLAY=self.display.name))
        return json.loads(out.stdout or "[]")

    def controls(self):
        return [n for n in self.tree() if n["role"] in CONTROL_ROLES and "showing" in n["states"]]

    def focused(self):
        found = [n for n in self.tree() if "focused" in n["states"] and n["role"] in CONTROL_ROLES]
        return found[-1] if found else None

    def pixel(self, shot, x, y):
        """The colour of one pixel of a screenshot, as ImageMagick writes it."""
        out = subprocess.run(["convert", shot, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"], capture_output=True,
                             text=True, check=True).stdout
        return out.splitlines()[-1].split()[2]


@unittest.skipUnless(have("Xvfb", "xdotool", "openbox", "convert") and have_atspi(),
                     "needs Xvfb, xdotool, openbox, ImageMagick, the accessibility bus and its Python client")
class ScreenReaderAndKeyboardTest(AccessibilityCase):
    def start_with_rows(self, language, count):
        """The window with its proxy running and `count` captured rows; gives their addresses."""
        origin = Origin({"/v%d.mp4" % i: (lambda h: reply(h, 200, b"\x00" * 64, {"Content-Type": "video/mp4"}))
                         for i in range(count)})
        self.addCleanup(origin.close)
        self.write_config(startup=True)
        self.write_settings("UiConfig", {"language": language, "windowPosition": {"dx": 20.0, "dy": 20.0}})
        if os.path.exists(self.journal):
            os.remove(self.journal)
        process = self.start()
        wait_port(self.port, timeout=30)
        urls = [origin.url("/v%d.mp4" % i) for i in range(count)]
        for url in urls:
            self.assertEqual(subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-x",
                                             f"http://127.0.0.1:{self.port}", url],
                                            capture_output=True, text=True).stdout, "200")
        wait_for(lambda: [r["url"] for r in (self.lines("rows") or [{"rows": []}])[-1]["rows"]] == urls,
                 what=f"{count} rows")
        return process, urls

    def test_every_control_has_a_name_on_the_accessibility_bus(self):
        expected = {
            "en": {"Exit Lumiqo", "Settings", "Minimize", "Close", "Web Page Capture", "Modify Listening Port",
                   "Stop", "Clear", "Captured requests", "Playback position", "Play"},
            "zh": {"退出露米柯", "设置", "最小化", "关闭", "网页抓取", "修改监听端口号", "停止", "清空",
                   "抓取的请求", "播放进度", "播放"},
        }
        for language, names in expected.items():
            with self.subTest(language=language):
                process, _ = self.start_with_rows(language, 1)
                controls = wait_for(lambda: (lambda c: c if len(c) >= 20 else None)(self.controls()),
                                    what="the window's controls on the accessibility bus")
                unnamed = [c for c in controls if not c["name"].strip()]
                self.assertEqual(unnamed, [], "controls without a name")
                found = {c["name"] for c in controls}
                self.assertTrue(names <= found, names - found)
                self.assertTrue(found & ({"Maximize", "Restore"} if language == "en" else {"最大化", "还原"}), found)
                self.end(process)

    def test_tab_shows_focus_arrows_move_the_selection_and_esc_closes_a_dialog(self):
        _, urls = self.start_with_rows("en", 3)
        xid = self.window_id()
        self.xdotool("windowactivate", "--sync", xid)

        # Tab goes from control to control; the one it reaches has the focus ring drawn around it.
        seen = []
        ring_shown = False
        for _ in range(40):
            self.xdotool("key", "Tab", check=True)
            now = wait_for(self.focused, what="a focused control")
            seen.append(now["name"])
            x, y, w, h = now["box"]
            if not ring_shown and w > 20 and y > 40:
                shot = os.path.join(self.home, "focus.png")
                self.screenshot(shot)
                # The ring's line lies just outside the control; inside its box is the control's own face.
                ring = self.pixel(shot, x + w // 2, y - 3)
                face = self.pixel(shot, x + w // 2, y - 8)
                ring_shown = ring != face
            if now["name"] == "Captured requests":
                break
        self.assertGreater(len(set(seen)), 5, seen)
        self.assertTrue(ring_shown, "a control reached with Tab had no ring drawn around it")
        self.assertEqual(seen[-1], "Captured requests", seen)

        # Down and Up move the selection, and the pane gets each row as a click gives it.
        for key, url in (("Down", urls[0]), ("Down", urls[1]), ("Down", urls[2]), ("Up", urls[1])):
            before = len(self.lines("select"))
            self.xdotool("key", key, check=True)
            line = wait_for(lambda: self.lines("select")[before:], what=f"the pane after {key}")
            self.assertEqual(line[-1]["url"], url)

        # Esc closes the dialog that is open.
        self.act({"do": "certificateDialog"})
        self.wait_line("dialog", open=True)
        self.xdotool("key", "Escape", check=True)
        self.wait_line("dialog", open=False)


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(have("Xvfb", "openbox") and have_atspi(), "needs Xvfb, openbox, the accessibility bus and its client")
class SaveFolderTest(AccessibilityCase):
    def test_the_save_folder_is_the_documents_folder_of_user_dirs(self):
        # As a Chinese desktop's first login leaves them: the folders made, the file naming them.
        documents = os.path.join(self.home, "文档")
        os.makedirs(documents)
        os.makedirs(os.path.join(self.home, ".config"))
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR="$HOME/桌面"\n'
                    'XDG_DOCUMENTS_DIR="$HOME/文档"\nXDG_DOWNLOAD_DIR="$HOME/下载"\n')
        self.write_settings("UiConfig", {"language": "zh"})
        process = self.start()
        self.act({"do": "preferences", "page": 1})
        shown = wait_for(lambda: [n for n in self.tree() if n["role"] == "label" and n["name"] == documents],
                         timeout=30, what="the save folder on the Preferences page")
        self.assertIn("showing", shown[0]["states"])
        self.assertFalse(os.path.exists(os.path.join(self.home, "Documents")), "no folder of another name is made")
        self.end(process)


# The GNOME keys a switch overwrites, and a user's company proxy in them.
GNOME_KEYS = [("org.gnome.system.proxy", "mode"), ("org.gnome.system.proxy", "ignore-hosts"),
              ("org.gnome.system.proxy.http", "host"), ("org.gnome.system.proxy.http", "port"),
              ("org.gnome.system.proxy.https", "host"), ("org.gnome.system.proxy.https", "port")]
COMPANY_PROXY = {"org.gnome.system.proxy.http host": "'10.9.9.9'", "org.gnome.system.proxy.http port": "3128",
                 "org.gnome.system.proxy.https host": "'10.9.9.9'", "org.gnome.system.proxy.https port": "3128",
                 "org.gnome.system.proxy ignore-hosts": "['localhost', '*.corp.example']",
                 "org.gnome.system.proxy mode": "'manual'"}
KIOSLAVERC = ("[Proxy Settings]\nAuthMode=0\nNoProxyFor=localhost,.corp.example\nProxyType=1\n"
              "httpProxy=http://10.9.9.9 3128\nhttpsProxy=http://10.9.9.9 3128\n\n[Other]\nkept=yes\n")


class SystemProxyCase(DesktopCase):
    """The program with its system proxy switch on, started and ended over and over in one home."""

    def run_once(self, env=None, startup=True):
        """A fresh journal and actions file, then the program; waits for its switch when it starts."""
        if os.path.exists(self.journal):
            os.remove(self.journal)
        self.open_actions()
        self.write_config(startup=startup, system_proxy=True)
        process = self.start(env=env)
        if startup:
            wait_port(self.port, timeout=30)
            self.wait_line("systemProxy", action="on")
        return process

    def saved(self):
        return os.path.join(self.settings, "systemProxy.saved")

    def no_gnome_schema(self):
        """A data folder without GNOME's settings schemas, as on a desktop without them."""
        empty = os.path.join(self.home, "no-schemas")
        os.makedirs(empty, exist_ok=True)
        return {"XDG_DATA_DIRS": empty, "GSETTINGS_SCHEMA_DIR": empty}


@unittest.skipUnless(have("Xvfb", "gsettings"), "needs Xvfb, gsettings and the built program")
class GnomeSystemProxyTest(SystemProxyCase):
    def gsettings(self, *args):
        return subprocess.run(["gsettings", *args], env=self.display_env(), capture_output=True, text=True,
                              check=True).stdout.strip()

    def users(self):
        return {f"{schema} {key}": self.gsettings("get", schema, key) for schema, key in GNOME_KEYS}

    def test_the_users_company_proxy_comes_back_after_stop_exit_sigterm_and_repair(self):
        for name, value in COMPANY_PROXY.items():
            self.gsettings("set", *name.split(), value)
        self.assertEqual(self.users(), COMPANY_PROXY)

        def switched_on():
            self.assertEqual(self.lines("systemProxy", action="on")[0]["result"], "switched")
            self.assertEqual(self.proxy_mode(), "'manual'")
            self.assertEqual(self.system_proxy_port(), self.port)
            self.assertTrue(os.path.exists(self.saved()), "saved before the switch")
            with open(self.saved()) as f:
                self.assertEqual(json.load(f)["values"], COMPANY_PROXY)
            self.assertEqual(os.stat(self.saved()).st_mode & 0o777, 0o600)

        def back():
            self.assertEqual(self.users(), COMPANY_PROXY)
            self.assertFalse(os.path.exists(self.saved()))

        # Stop.
        process = self.run_once()
        switched_on()
        self.act({"do": "startStop"})
        wait_for(lambda: self.proxy_mode() == "'manual'" and self.system_proxy_port() == 3128, what="the user's proxy")
        back()
        self.end(process)

        # Exit from the title bar.
        process = self.run_once()
        switched_on()
        self.act({"do": "windowButton", "button": "exit"}, ok=False)
        self.assertEqual(process.wait(timeout=30), 0)
        back()

        # SIGTERM.
        process = self.run_once()
        switched_on()
        self.end(process)
        back()

        # A crash leaves the file; the next start keeps it (the system proxy points here now), and
        # after a second crash Repair Network puts the user's own proxy back.
        process = self.run_once()
        process.kill()
        process.wait(timeout=10)
        self.assertEqual(self.system_proxy_port(), self.port)
        process = self.run_once()
        switched_on()
        process.kill()
        process.wait(timeout=10)
        process = self.run_once(startup=False)
        self.act({"do": "repair"})
        self.assertIn("Have been repaired success", [t["text"] for t in self.lines("toast")])
        back()
        self.end(process)


@unittest.skipUnless(have("Xvfb", "dbus-daemon", "dbus-monitor"), "needs Xvfb, dbus-daemon, dbus-monitor and the program")
class KdeSystemProxyTest(SystemProxyCase):
    def kioslaverc(self):
        return os.path.join(self.home, ".config", "kioslaverc")

    def value(self, key):
        group = None
        found = None
        with open(self.kioslaverc()) as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("["):
                    group = line
                elif group == "[Proxy Settings]" and line.split("=", 1)[0] == key:
                    found = line.split("=", 1)[1]
        return found

    def test_start_writes_kioslaverc_tells_kio_and_stop_and_sigterm_take_it_back(self):
        os.makedirs(os.path.dirname(self.kioslaverc()))
        with open(self.kioslaverc(), "w") as f:
            f.write(KIOSLAVERC)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, bus)
        address = bus.stdout.readline().decode().strip()
        monitor_log = os.path.join(self.home, "monitor.log")
        with open(monitor_log, "wb") as log:
            monitor = subprocess.Popen(["dbus-monitor", "--address", address,
                                        "type='signal',interface='org.kde.KIO.Scheduler'"], stdout=log,
                                       stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, monitor)
        wait_for(lambda: os.path.getsize(monitor_log) > 0, what="dbus-monitor listening")
        env = dict(self.env, XDG_CURRENT_DESKTOP="KDE", DBUS_SESSION_BUS_ADDRESS=address, **self.no_gnome_schema())

        def reparses():
            with open(monitor_log) as f:
                return f.read().count("member=reparseSlaveConfiguration")

        for way in ("stop", "sigterm"):
            with self.subTest(way):
                told = reparses()
                process = self.run_once(env=env)
                self.assertEqual(self.lines("systemProxy", action="on")[0]["result"], "switched")
                self.assertEqual(self.lines("systemProxy", action="on")[0]["backEnd"], "kde")
                self.assertEqual(self.value("ProxyType"), "1")
                self.assertEqual(self.value("httpProxy"), f"http://127.0.0.1 {self.port}")
                wait_for(lambda: self.value("NoProxyFor") != "localhost,.corp.example", what="the bypass list")
                self.assertIn("localhost", self.value("NoProxyFor").split(","))
                wait_for(lambda: reparses() >= told + 2, what="KIO told of the switch and the bypass list")
                if way == "stop":
                    self.act({"do": "startStop"})
                    wait_for(lambda: self.value("httpProxy") == "http://10.9.9.9 3128", what="the user's proxy")
                    self.end(process)
                else:
                    self.end(process)
                with open(self.kioslaverc()) as f:
                    text = f.read()
                for line in KIOSLAVERC.splitlines():
                    self.assertIn(line, text.splitlines())
                self.assertIsNone(self.value("ReversedException"), "absent before, absent after")
                self.assertFalse(os.path.exists(self.saved()))
                wait_for(lambda: reparses() >= told + 3, what="KIO told of the switch back")


@unittest.skipUnless(have("Xvfb"), "needs Xvfb and the built program")
class NoSystemProxyBackEndTest(SystemProxyCase):
    def test_the_user_is_told_in_the_window_in_their_language_and_the_proxy_runs(self):
        texts = {"en": "The system proxy was not switched: this desktop has neither GNOME's nor KDE's proxy settings. "
                       "Lumiqo's proxy runs on 127.0.0.1:%d; set it as the proxy of the programs you want to capture.",
                 "zh": "系统代理未切换：此桌面既没有 GNOME 也没有 KDE 的代理设置。露米柯的代理运行在 127.0.0.1:%d，"
                       "请在要抓包的程序中把它设为代理。"}
        env = dict(self.env, XDG_CURRENT_DESKTOP="XFCE", **self.no_gnome_schema())
        for language, text in texts.items():
            with self.subTest(language):
                self.write_settings("UiConfig", {"language": language})
                process = self.run_once(env=env)
                self.assertEqual(self.lines("systemProxy", action="on"),
                                 [{"kind": "systemProxy", "action": "on", "result": "unavailable", "backEnd": "",
                                   "told": True}])
                notice = self.wait_line("notice", name="systemProxy", visible=True)
                self.assertEqual(notice["text"], text % self.port)
                self.assertTrue(port_open(self.port), "the proxy runs")
                self.assertTrue(self.lines("server", running=True))
                self.assertFalse(os.path.exists(os.path.join(self.home, ".config", "kioslaverc")))
                self.assertFalse(os.path.exists(self.saved()))
                self.end(process)


def can_make_mount_namespaces():
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter"):
        return False
    return subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True).returncode == 0


# Runs the rest of its arguments with the two system-store folders replaced by private ones, in a
# mount namespace of its own: the machine's store is never touched.
PRIVATE_STORE = ('mount --bind "$1" /etc/ssl/certs && mount --bind "$2" /usr/local/share/ca-certificates && '
                 'shift 2 && exec "$@"')


@unittest.skipUnless(have("Xvfb", "certutil", "curl", "openssl", "update-ca-certificates") and can_make_mount_namespaces(),
                     "needs Xvfb, certutil, curl, openssl, update-ca-certificates, and root for a mount namespace")
class RootCertificatePlacesTest(DesktopCase):
    def setUp(self):
        super().setUp()
        self.profile = os.path.join(self.home, ".mozilla", "firefox", "t3st.default-release")
        os.makedirs(self.profile)
        subprocess.run(["certutil", "-N", "-d", "sql:" + self.profile, "--empty-password"], check=True,
                       capture_output=True)
        with open(os.path.join(self.home, ".mozilla", "firefox", "profiles.ini"), "w") as f:
            f.write("[Profile0]\nName=default-release\nIsRelative=1\nPath=t3st.default-release\nDefault=1\n\n"
                    "[General]\nStartWithLastProfile=1\nVersion=2\n")
        # The system store's folders, copied: update-ca-certificates rebuilds the copy.
        self.certs = os.path.join(self.home, "etc-ssl-certs")
        self.anchors = os.path.join(self.home, "local-ca-certificates")
        shutil.copytree("/etc/ssl/certs", self.certs, symlinks=True)
        os.makedirs(self.anchors)
        self.authority = TestAuthority()
        self.addCleanup(self.authority.cleanup)

    def nicknames(self, database):
        out = subprocess.run(["certutil", "-L", "-d", "sql:" + database], capture_output=True, text=True).stdout
        return out

    def launch_private(self, env):
        log = open(os.path.join(self.home, "stderr.log"), "wb")
        self.addCleanup(log.close)
        return self.spawn(["unshare", "-m", "--propagation", "private", "/bin/sh", "-c", PRIVATE_STORE, "sh",
                           self.certs, self.anchors, LUMIQO], env, stderr=log)

    def test_the_page_installs_into_the_nss_database_the_firefox_profile_and_the_system_store(self):
        cert, key = self.authority.issue(["127.0.0.1"])
        origin = HttpsOrigin({"/page": lambda h: reply(h, 200, b"through the system store", {"Content-Type": "text/plain"})},
                             cert, key)
        self.addCleanup(origin.close)
        self.write_config(startup=True)
        self.write_settings("UiConfig", {"language": "zh"})
        # The proxy trusts the test origin's authority; the clients are left to the system store.
        env = dict(self.env, SSL_CERT_FILE=self.authority.cert)
        process = self.launch_private(env)
        self.wait_line("window")
        wait_port(self.port, timeout=30)

        self.act({"do": "certificateDialog"})
        first = self.wait_line("certificateCheck")
        self.assertFalse(first["installed"])
        self.assertEqual([(p["place"], p["trusted"], p["label"]) for p in first["places"]],
                         [("nss", False, "NSS 证书库（Chromium、Chrome）"),
                          ("firefox", False, "Firefox 配置文件 default-release"),
                          ("system", False, "系统证书库（curl、OpenSSL、GnuTLS）")])
        self.act({"do": "certificateInstall"})
        after = wait_for(lambda: (lambda lines: lines[1] if len(lines) > 1 else None)(self.lines("certificateCheck")),
                         timeout=60, what="the check after the install")
        self.assertTrue(after["installed"])
        self.assertEqual([(p["place"], p["trusted"]) for p in after["places"]],
                         [("nss", True), ("firefox", True), ("system", True)])
        self.assertIn("Lumiqo CA", self.nicknames(os.path.join(self.home, ".pki", "nssdb")))
        self.assertIn("Lumiqo CA", self.nicknames(self.profile))
        with open(self.root_certificate()) as f:
            root = f.read().strip()
        with open(os.path.join(self.anchors, "lumiqo.crt")) as f:
            self.assertEqual(f.read().strip(), root)
        with open(os.path.join(self.certs, "ca-certificates.crt")) as f:
            self.assertIn(root.splitlines()[1], f.read())
        with open("/etc/ssl/certs/ca-certificates.crt") as f:
            self.assertNotIn(root.splitlines()[1], f.read(), "the machine's own store is untouched")

        # curl in the program's namespace, with no --cacert: the system store trusts the proxy's
        # certificate for the origin.
        curl_env = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")}
        fetched = subprocess.run(["nsenter", "-t", str(process.pid), "-m", "curl", "-sS", "--max-time", "20",
                                  "-x", f"http://127.0.0.1:{self.port}", origin.url("/page", host="127.0.0.1")],
                                 env=curl_env, capture_output=True, text=True)
        self.assertEqual(fetched.returncode, 0, fetched.stderr)
        self.assertEqual(fetched.stdout, "through the system store")
        # Outside it the machine's store does not know the proxy's root.
        outside = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{self.port}",
                                  origin.url("/page", host="127.0.0.1")], env=curl_env, capture_output=True)
        self.assertNotEqual(outside.returncode, 0)
        self.end(process)
