"""The desktop program under load and at its end: thousands of exchanges with 1 MB bodies stay
within the capture budget (the oldest bodies released, the newest kept, every row still there),
the body viewer tells a released body, and SIGTERM at any moment of start-up ends the program with
exit code 0 and the system proxy switched back."""
import signal
import time
import unittest

from app_harness import AppCase, have, port_open, wait_for
from harness import MIB, feed, serve_megabytes, wait_port
from test_desktop_main import MainWindowCase

NEEDS = have("Xvfb", "gsettings")


@unittest.skipUnless(NEEDS, "needs Xvfb, gsettings and the built program")
class CaptureBudgetTest(MainWindowCase):
    EXCHANGES = 2000
    BUDGET_MIB = 64

    def setUp(self):
        super().setUp()
        self.write_settings("UiConfig", {"language": "en", "imageFileSavingPath": self.saves,
                                         "memoryCleanupThreshold": self.BUDGET_MIB})

    def test_the_budget_holds_under_thousands_of_megabyte_bodies(self):
        origin = serve_megabytes()
        self.addCleanup(origin.close)
        self.write_config(startup=True)
        process = self.start()
        wait_port(self.port, timeout=30)
        self.act({"do": "filter", "content": "http"})

        urls = [origin.url(f"/item/{n}") for n in range(self.EXCHANGES)]
        self.assertEqual(feed(self.port, urls), self.EXCHANGES)
        tip = f"[{self.EXCHANGES}]"
        self.wait_rows(lambda r: r["tip"] == tip and len(r["rows"]) == self.EXCHANGES, "a row for every exchange",
                       timeout=60)

        self.act({"do": "budget"})
        budget = self.lines("budget")[-1]
        self.assertEqual(budget["limit"], self.BUDGET_MIB * MIB)
        self.assertLessEqual(budget["held"], budget["limit"])
        self.assertEqual(budget["listed"], self.EXCHANGES)
        # The released ones are the oldest; the newest that fit the budget keep their bodies.
        self.assertEqual(budget["heldFrom"], budget["released"])
        kept = self.EXCHANGES - budget["released"]
        self.assertGreaterEqual(kept, self.BUDGET_MIB - 2, budget)
        self.assertLessEqual(kept * MIB, budget["limit"], budget)
        self.assertGreaterEqual(budget["held"], (kept - 1) * MIB, "the kept ones are counted")

        # The oldest row's body: the viewer says it was released, Encode too.
        outputs = len(self.lines("output"))
        self.act({"do": "rowBody", "index": 0, "press": "Encode"})
        shown = self.lines("output")[outputs:]
        self.assertEqual(shown, [{"kind": "output", "text": None, "released": True}])
        self.assertIn("The body was released to save memory", [t["text"] for t in self.lines("toast")])
        # The newest row's body is there.
        outputs = len(self.lines("output"))
        self.act({"do": "rowBody", "index": self.EXCHANGES - 1, "part": "response"}, timeout=120)
        # The viewer makes the text of a held body on a worker: its line follows the action.
        newest = wait_for(lambda: self.lines("output")[outputs:], what="the newest body's output")
        self.assertEqual(len(newest), 1)
        self.assertNotIn("released", newest[0])
        self.assertEqual(len(newest[0]["text"] or ""), MIB)

        # The rows of released exchanges still act: the oldest row's menu.
        self.act({"do": "menu", "index": 0})
        self.assertIn("Repeat", self.lines("menu")[-1]["entries"])

        self.end(process)


@unittest.skipUnless(NEEDS, "needs Xvfb, gsettings and the built program")
class StartUpSignalTest(AppCase):
    # Seconds after the program's first line (where it takes the signals over) at which the signal
    # is sent: from the first milliseconds (the app library still loading) through the window
    # showing and the system proxy being switched on.
    # The last one (None) waits for the server's journal line, so one run always signals a program
    # that has switched the system proxy on, however slow the machine.
    MOMENTS = (0.0, 0.003, 0.01, 0.03, 0.08, 0.15, 0.3, 0.5, 0.8, 1.1, 1.4, 1.8, 2.5, 3.5, None)
    STOP_SIGNALS = (1 << (signal.SIGTERM - 1)) | (1 << (signal.SIGINT - 1))

    def holds_the_signals(self, pid):
        """The program blocks SIGTERM and SIGINT (its first line) or catches them (later on)."""
        try:
            with open(f"/proc/{pid}/status") as f:
                masks = dict(line.split(":\t", 1) for line in f if line.startswith(("SigBlk", "SigCgt")))
        except FileNotFoundError:
            return False
        return any(int(masks[k], 16) & self.STOP_SIGNALS == self.STOP_SIGNALS for k in ("SigBlk", "SigCgt"))

    def run_once(self, moment, sig):
        self.make_home("lumiqo-signal-", server={"startup": True, "enableSystemProxy": True}, ui={"language": "en"})
        process = self.launch()
        # Before its first line a program cannot catch anything: the moments count from there.
        deadline = time.monotonic() + 10
        while not self.holds_the_signals(process.pid):
            self.assertLess(time.monotonic(), deadline, "the program never took the signals over")
            time.sleep(0.0005)
        if moment is None:
            wait_for(lambda: self.lines("server"), what="the server's start", timeout=60)
        else:
            time.sleep(moment)  # the moment under test, not a wait for something
        process.send_signal(sig)
        return process.wait(timeout=30)

    def test_sigterm_and_sigint_at_every_moment_of_start_up_end_with_code_0(self):
        switched_on = 0
        for i, moment in enumerate(self.MOMENTS):
            sig = signal.SIGINT if i % 4 == 3 else signal.SIGTERM
            with self.subTest(moment=moment, signal=sig.name):
                self.assertEqual(self.run_once(moment, sig), 0)
                self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": 0}])
                if self.lines("server"):
                    # The server ran, so the system proxy was switched on: it is back.
                    switched_on += 1
                    self.assertEqual(self.proxy_mode(), "'none'")
                else:
                    self.assertNotEqual(self.proxy_mode(), "'manual'")
                self.assertFalse(port_open(self.port))
        self.assertGreater(switched_on, 0, "no moment came after the system proxy was switched on")


if __name__ == "__main__":
    unittest.main()
