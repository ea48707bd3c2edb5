"""The desktop program under test: a virtual X display, a throw-away home with the program's
settings, its test journal and test actions files, the processes it starts and their end. Every
wait is on a journal line or a file, polled; none is a fixed sleep."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from harness import end_process, json_lines, reserved_port, spawn

LUMIQO = os.environ.get("LUMIQO", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin", "Lumiqo"))


def wait_for(check, timeout=20.0, what="condition"):
    """The first true value of check(), polled until `timeout` seconds have gone."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def have(*tools):
    """Whether the built program and every named command are there."""
    return os.path.exists(LUMIQO) and all(shutil.which(tool) for tool in tools)


class Display:
    """A virtual X display of its own (no window manager); its number comes back on a pipe."""

    def __init__(self, size="1400x900x24"):
        read_end, write_end = os.pipe()
        self.process = spawn(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    end_process(self.process)
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()

    def env(self):
        """The caller's environment on this display, for X tools such as xdotool and import."""
        return dict(os.environ, DISPLAY=self.name)

    def close(self):
        end_process(self.process)


def program_env(home, display, journal=None, **extra):
    """The program's environment: the home, the display, GNOME settings in a keyfile in the home, and
    none of the caller's XDG folders or LUMIQO_ variables; the journal if given, `extra` on top."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "LUMIQO_"))}
    env.update(HOME=home, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=home,
               GSETTINGS_BACKEND="keyfile", LANG="C.UTF-8")
    if journal:
        env["LUMIQO_TEST_JOURNAL"] = journal
    env.update(extra)
    return env


def journal_kind(path, kind, **members):
    """A journal's lines of one kind whose members have the given values, in order."""
    return [line for line in json_lines(path)
            if line["kind"] == kind and all(line.get(k) == v for k, v in members.items())]


class AppCase(unittest.TestCase):
    """Tests that share one virtual display, each with a throw-away home for the program."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = Display()
        # A class cleanup, not tearDownClass: it runs also when a subclass's setUpClass fails.
        cls.addClassCleanup(cls.display.close)

    def make_home(self, prefix, server=None, ui=None):
        """Makes self.home (removed after the test), the journal's path in it and a port for the
        program's server (a reserved one, held until the test ends: the program must be told it).
        `server` (besides that port) and `ui` are written to the home's .Lumiqo folder as
        localServerConfig and UiConfig; without them the folder is not made."""
        self.home = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, self.home, True)
        self.journal = os.path.join(self.home, "journal.jsonl")
        self.settings = os.path.join(self.home, ".Lumiqo")
        self.port = reserved_port(self)
        if server is not None:
            self.write_settings("localServerConfig", {"port": self.port, **server})
        if ui is not None:
            self.write_settings("UiConfig", ui)

    def write_settings(self, name, members):
        """One of the program's settings files in the home's .Lumiqo folder, as JSON."""
        os.makedirs(self.settings, exist_ok=True)
        with open(os.path.join(self.settings, name), "w") as f:
            json.dump(members, f)

    def display_env(self, journal=True, **extra):
        """The program's environment on this display with this home (see program_env)."""
        return program_env(self.home, self.display.name, self.journal if journal else None, **extra)

    def actions_file(self, actions=(), name=None):
        """A new test actions file in the home holding `actions`, one JSON line each."""
        path = os.path.join(self.home, name or "actions-%d.jsonl" % len(os.listdir(self.home)))
        with open(path, "w", encoding="utf-8") as f:
            for action in actions:
                f.write(json.dumps(action) + "\n")
        return path

    def open_actions(self):
        """An empty actions file, self.actions, for act(); the program reads it as it grows."""
        self.actions = self.actions_file((), "actions.jsonl")
        self.sent_actions = 0
        return self.actions

    def act(self, action, ok=True, timeout=20):
        """Runs one action from self.actions and waits for its journal line; gives that line."""
        self.sent_actions += 1
        self.append_action(self.actions, action)
        count = self.sent_actions
        done = wait_for(lambda: len(self.lines("action")) >= count and self.lines("action")[count - 1],
                        timeout=timeout, what=f"the action {action}")
        if ok:
            self.assertTrue(done["ok"], done)
        return done

    @staticmethod
    def append_action(path, action):
        """One more action for a running program: it reads the file as it grows."""
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(action) + "\n")

    def spawn(self, args, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs):
        """Starts a process that is ended at the end of the test if it still runs."""
        process = spawn(args, env=env, stdout=stdout, stderr=stderr, **kwargs)
        self.addCleanup(end_process, process)
        return process

    def launch(self, *arguments, actions=None, env=None, **kwargs):
        """Starts the program with `arguments` (none: the main window), in display_env() unless `env`
        is given; `actions` is a list (written to a new file) or the path of an actions file."""
        env = dict(env if env is not None else self.display_env())
        if actions is not None:
            env["LUMIQO_TEST_ACTIONS"] = actions if isinstance(actions, str) else self.actions_file(actions)
        return self.spawn([LUMIQO, *arguments], env, **kwargs)

    def journal_lines(self):
        """Every line of the journal so far, in order."""
        return json_lines(self.journal)

    def lines(self, kind, **members):
        """The journal's lines of one kind (with the given members), in order."""
        return journal_kind(self.journal, kind, **members)

    def wait_line(self, kind, timeout=30, **members):
        """The first journal line of one kind with the given members, once it is there."""
        return wait_for(lambda: (self.lines(kind, **members) or [None])[0], timeout=timeout,
                        what=f"{kind} {members}")

    def end(self, process, timeout=30):
        """SIGTERM ends the program with code 0 and its journal's exit line."""
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=timeout), 0)
        self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": 0}])

    def xdotool(self, *arguments, check=False):
        return subprocess.run(["xdotool", *arguments], env=self.display.env(), check=check, capture_output=True,
                              text=True).stdout

    def screenshot(self, path):
        """The whole display as a PNG at `path`, checked to be one."""
        subprocess.run(["import", "-window", "root", path], env=self.display.env(), check=True,
                       capture_output=True, timeout=30)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def proxy_mode(self):
        """The GNOME system proxy's mode in the home's keyfile, quoted as gsettings prints it."""
        out = subprocess.run(["gsettings", "get", "org.gnome.system.proxy", "mode"], env=self.display_env(),
                             capture_output=True, text=True)
        return out.stdout.strip()

    def system_proxy_port(self):
        """The port of the GNOME system proxy's HTTP setting in the home's keyfile."""
        out = subprocess.run(["gsettings", "get", "org.gnome.system.proxy.http", "port"], env=self.display_env(),
                             capture_output=True, text=True)
        return int(out.stdout.strip() or 0)

    def root_certificate(self, data_home=None):
        """Where the program keeps its root certificate (made as its proxy first starts)."""
        data = data_home or os.path.join(self.home, ".local", "share")
        return os.path.join(data, "Lumiqo", "Lumiqo", "Lumiqo.crt")

    def trust_root(self, nickname="Lumiqo CA"):
        """Puts the program's root certificate, once it is there, into the home's NSS database."""
        root = self.root_certificate()
        wait_for(lambda: os.path.exists(root), what="the root certificate")
        nss = os.path.join(self.home, ".pki", "nssdb")
        os.makedirs(nss, exist_ok=True)
        subprocess.run(["certutil", "-N", "-d", "sql:" + nss, "--empty-password"], check=True, capture_output=True)
        subprocess.run(["certutil", "-A", "-n", nickname, "-t", "C,,", "-i", root, "-d", "sql:" + nss],
                       check=True, capture_output=True)
        return root
