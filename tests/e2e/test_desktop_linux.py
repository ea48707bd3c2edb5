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


if __name__ == "__main__":
    unittest.main()
