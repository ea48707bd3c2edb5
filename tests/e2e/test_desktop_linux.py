"""The main window on a Linux desktop, from outside: under a real window manager (openbox) with
real pointer and key input (xdotool), the save folder of the desktop's user-dirs.dirs, the names a
screen reader reads on the accessibility bus, the system proxy of GNOME and KDE and the user's own
proxy put back, a second start, and the root certificate in the stores the clients read."""
import json
import os
import shutil
import subprocess
import unittest

from app_harness import AppCase, Display, end_process, have, port_open, wait_for
from harness import Origin, reply, wait_port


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
