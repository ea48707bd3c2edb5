"""The Windows program and its glue on Windows itself, through wine where it is installed (CI does
not install it): scripts/check-windows.sh builds Lumiqo.exe, a stub data/app.dll and
runner_glue_check.exe; this runs them in a wine prefix under build/windows-check."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

CHECK_DIR = os.environ.get("LUMIQO_WINDOWS_CHECK_DIR",
                           os.path.join(os.path.dirname(__file__), "..", "..", "build", "windows-check"))
PERSONALIZE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
DESKTOP = r"HKCU\Control Panel\Desktop"
FAILURE_LINE = b"Failed to create view controller.\r\n"


def find_wine():
    for name in ("wine64", "/usr/lib/wine/wine64", "wine"):
        path = shutil.which(name)
        if path:
            return path
    return None


WINE = find_wine()
BUILT = all(os.path.exists(os.path.join(CHECK_DIR, name))
            for name in ("Lumiqo.exe", "runner_glue_check.exe", os.path.join("data", "app.dll")))


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@unittest.skipUnless(WINE and BUILT, "needs wine64 and the programs of scripts/check-windows.sh")
class WineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(os.path.abspath(CHECK_DIR), "wineprefix"), WINEDEBUG="-all")
        cls.env.pop("DISPLAY", None)
        cls.xvfb = None
        if shutil.which("Xvfb"):
            read_end, write_end = os.pipe()
            cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "2560x1600x24",
                                         "-nolisten", "tcp"], pass_fds=(write_end,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end, "rb") as pipe:
                cls.env["DISPLAY"] = ":" + pipe.readline().decode().strip()

    @classmethod
    def end_wineserver(cls):
        wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
        if os.path.exists(wineserver):
            subprocess.run([wineserver, "-k"], env=cls.env, capture_output=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.end_wineserver()
        if cls.xvfb:
            cls.xvfb.terminate()
            cls.xvfb.wait(timeout=10)

    def wine(self, *arguments, env=None):
        return subprocess.run([WINE, *arguments], env={**self.env, **(env or {})}, cwd=CHECK_DIR,
                              capture_output=True, timeout=300)

    def test_glue_tables(self):
        done = self.wine("runner_glue_check.exe")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(b"glue: all checks passed", done.stdout)

    def test_the_frame_follows_apps_use_light_theme(self):
        self.addCleanup(self.wine, "reg", "delete", PERSONALIZE, "/v", "AppsUseLightTheme", "/f")
        for value, expected in (("0", b"light-theme=0 frame=dark"), ("1", b"light-theme=1 frame=light"),
                                ("2", b"light-theme=2 frame=light"), (None, b"light-theme=none frame=unchanged")):
            with self.subTest(value=value):
                if value is None:
                    self.wine("reg", "delete", PERSONALIZE, "/v", "AppsUseLightTheme", "/f")
                else:
                    added = self.wine("reg", "add", PERSONALIZE, "/v", "AppsUseLightTheme", "/t", "REG_DWORD",
                                      "/d", value, "/f")
                    self.assertEqual(added.returncode, 0, added.stderr)
                self.assertIn(expected, self.wine("runner_glue_check.exe", "theme").stdout)

    def run_program(self, *arguments, window=False):
        with tempfile.TemporaryDirectory(prefix="lumiqo-wine-") as folder:
            record = os.path.join(folder, "record.json")
            env = {"LUMIQO_STUB_RECORD": windows_path(record)}
            if window:
                env["LUMIQO_STUB_WINDOW"] = "1"
            done = self.wine("Lumiqo.exe", *arguments, env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(record, encoding="utf-8") as f:
                return json.load(f)

    def test_the_program_hands_the_arguments_on(self):
        start = '{"name": "Timestamp Page", "text": "say \\"hi\\"", "path": "C:\\\\x\\\\"}'
        arguments = ["multi_window", "3", start, "-platform", "offscreen", "--reverse", "", "caf\u00e9"]
        self.assertEqual(self.run_program(*arguments)["arguments"], arguments)
        self.assertEqual(self.run_program()["arguments"], [])

    @unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb for a window")
    def test_the_main_window_is_scaled_hidden_shown_at_its_first_frame_and_ends_the_loop(self):
        def set_dpi(value):
            if value is None:
                self.wine("reg", "delete", DESKTOP, "/v", "LogPixels", "/f")
            else:
                self.wine("reg", "add", DESKTOP, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(value), "/f")
            # The scale is read when the session starts.
            self.end_wineserver()

        self.addCleanup(set_dpi, None)
        for dpi, rect in ((None, [10, 10, 980, 680]), (120, [12, 12, 1225, 850]), (144, [15, 15, 1470, 1020])):
            with self.subTest(dpi=dpi):
                set_dpi(dpi)
                window = self.run_program(window=True)["window"]
                self.assertEqual(window, {"taken": 1, "rect": rect, "title": "Lumiqo", "hiddenAtFirst": True,
                                          "shownAtFirstFrame": True, "fontsReloaded": True, "quit": True})

    def test_a_missing_app_library_ends_with_code_1(self):
        with tempfile.TemporaryDirectory(prefix="lumiqo-wine-") as folder:
            shutil.copy2(os.path.join(CHECK_DIR, "Lumiqo.exe"), folder)
            done = subprocess.run([WINE, os.path.join(folder, "Lumiqo.exe"), "x"], env=self.env, cwd=CHECK_DIR,
                                  capture_output=True, timeout=300)
            self.assertEqual(done.returncode, 1)
            self.assertTrue(done.stderr.endswith(FAILURE_LINE), done.stderr)


if __name__ == "__main__":
    unittest.main()
