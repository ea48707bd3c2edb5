"""The installed desktop application: `cmake --install` into a throw-away prefix (with a blank in
its path), the desktop entry and the AppStream metadata checked by their validators, and the
installed program started from another folder, the main window and every tool window through the
command of its desktop action."""
import json
import os
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest

from app_harness import LUMIQO, AppCase, have, wait_for

BUILD = os.path.dirname(os.path.dirname(os.path.abspath(LUMIQO)))

# Each desktop action, the tool window its command starts and its title in Chinese.
ACTIONS = {
    "request-editor": ("RequestEditor", "请求编辑器"),
    "rewrite-rules": ("RequestRewriteWidget", "重写规则"),
    "scripts": ("ScriptWidget", "脚本"),
    "script-console": ("ScriptConsoleWidget", "脚本控制台"),
    "encoder": ("EncoderWidget", "编码"),
    "timestamp": ("TimestampPage", "时间戳"),
    "certificate-hash": ("CertHashPage", "证书哈希"),
    "regular-expressions": ("RegExpPage", "正则表达式"),
    "qr-code": ("QrCodePage", "二维码"),
    "javascript": ("JavaScript", "JavaScript"),
}
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def read_desktop_entry(path):
    """The groups of a desktop entry file as {group: {key: value}}, string escapes undone."""
    groups, group = {}, None
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = groups.setdefault(line[1:-1], {})
                continue
            key, value = line.split("=", 1)
            text, i = "", 0
            while i < len(value):
                if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in escapes:
                    text += escapes[value[i + 1]]
                    i += 2
                else:
                    text += value[i]
                    i += 1
            group[key] = text
    return groups


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    return struct.unpack(">II", head[16:24])


@unittest.skipUnless(have("Xvfb", "cmake", "desktop-file-validate", "appstreamcli", "xdotool"),
                     "needs Xvfb, cmake, desktop-file-validate, appstreamcli, xdotool and the built program")
class DesktopInstallTest(AppCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = tempfile.mkdtemp(prefix="lumiqo-install-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        cls.prefix = os.path.join(cls.root, "my apps")
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)
        cls.entry_path = os.path.join(cls.prefix, "share", "applications", "lumiqo.desktop")
        cls.program = os.path.join(cls.prefix, "bin", "Lumiqo")

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_the_layout_follows_the_desktop_conventions(self):
        self.assertTrue(os.access(self.program, os.X_OK))
        self.assertEqual(os.path.realpath(self.program), os.path.realpath(self.installed("lib", "lumiqo", "Lumiqo")))
        for library in ("libui_core.so", "libui_widgets.so", "libapp_player.so", "libapp.so", "libapp_webcap.so"):
            self.assertTrue(os.path.isfile(self.installed("lib", "lumiqo", "data", library)),
                            f"{library} where the program looks: data/ beside its real path")
        for size in ICON_SIZES:
            with self.subTest(size=size):
                self.assertEqual(png_size(self.installed("share", "icons", "hicolor", f"{size}x{size}", "apps",
                                                         "lumiqo.png")), (size, size))
        with open(self.installed("share", "icons", "hicolor", "scalable", "apps", "lumiqo.svg"), encoding="utf-8") as f:
            self.assertIn("<svg", f.read())

    def test_the_validators_accept_the_entry_and_the_metadata(self):
        entry = subprocess.run(["desktop-file-validate", self.entry_path], capture_output=True, text=True)
        self.assertEqual(entry.returncode, 0, entry.stdout + entry.stderr)
        complaints = [line for line in (entry.stdout + entry.stderr).splitlines() if ": hint: " not in line]
        self.assertEqual(complaints, [], "errors and warnings; hints only")
        metadata = self.installed("share", "metainfo", "io.lumiqo.Lumiqo.metainfo.xml")
        checked = subprocess.run(["appstreamcli", "validate", "--no-net", metadata], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        with open(metadata, encoding="utf-8") as f:
            self.assertIn("<launchable type=\"desktop-id\">lumiqo.desktop</launchable>", f.read())

    def test_the_entry_names_the_program_and_one_action_per_tool_window(self):
        groups = read_desktop_entry(self.entry_path)
        main = groups["Desktop Entry"]
        self.assertEqual(shlex.split(main["Exec"]), [self.program])
        self.assertEqual(main["TryExec"], self.program)
        self.assertEqual((main["GenericName"], main["Icon"], main["Categories"], main["StartupWMClass"]),
                         ("HTTP(S) capture and media tool", "lumiqo", "Network;Development;", "Lumiqo"))
        self.assertTrue(main["GenericName[zh_CN]"] and main["GenericName[zh_CN]"] != main["GenericName"])
        self.assertEqual(main["Actions"].rstrip(";").split(";"), list(ACTIONS))
        for action, (screen, chinese) in ACTIONS.items():
            with self.subTest(action=action):
                group = groups[f"Desktop Action {action}"]
                self.assertEqual(group["Name[zh_CN]"], chinese)
                program, verb, window_id, start = shlex.split(group["Exec"])
                self.assertEqual((program, verb, window_id), (self.program, "multi_window", "2"))
                self.assertEqual(json.loads(start)["name"], screen)

    def test_the_installed_program_starts_from_another_folder_and_the_actions_open_their_windows(self):
        self.make_home("lumiqo-installed-", server={"startup": False, "enableSystemProxy": False}, ui={"language": "en"})
        elsewhere = tempfile.mkdtemp(prefix="lumiqo-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        env = self.display_env(LUMIQO_TEST_FAKE_TRAY="1", PATH="/usr/bin:/bin")
        env.pop("LD_LIBRARY_PATH", None)

        main_window = self.spawn([self.program], env, cwd=elsewhere, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = wait_for(lambda: self.window_of("Main"), timeout=60, what="the main window")
        self.assertEqual((line["id"], line["title"]), (0, "Lumiqo"))
        self.assertTrue(self.xdotool("search", "--onlyvisible", "--class", "^Lumiqo$").split(),
                        "the window's class is the entry's StartupWMClass")

        groups = read_desktop_entry(self.entry_path)
        for action, (screen, _) in ACTIONS.items():
            with self.subTest(action=action):
                command = shlex.split(groups[f"Desktop Action {action}"]["Exec"])
                tool = self.spawn(command, env, cwd=elsewhere, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                opened = wait_for(lambda: self.window_of(screen), timeout=30, what=f"the {screen} window")
                self.assertNotEqual(opened["id"], 0)
                tool.send_signal(signal.SIGTERM)
                self.assertEqual(tool.wait(timeout=20), 0, tool.stderr.read().decode(errors="replace"))

        main_window.send_signal(signal.SIGTERM)
        self.assertEqual(main_window.wait(timeout=30), 0, main_window.stderr.read().decode(errors="replace"))

    def window_of(self, screen):
        return next((line for line in self.lines("window") if line["screen"] == screen), None)


if __name__ == "__main__":
    unittest.main()
