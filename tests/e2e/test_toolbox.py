"""The toolbox pages from outside: each starts as a tool window of the built program on a virtual
display, runs scripted actions, shows its result in the journal, leaves a screenshot and ends on
SIGTERM. LUMIQO_SCREENSHOTS=<dir> keeps the screenshots there."""
import json
import os
import shutil
import subprocess
import unittest

from app_harness import AppCase, have, wait_for


def printable_certificate(directory):
    """A certificate whose subject is made of PrintableStrings, in DER, and its openssl name."""
    config = os.path.join(directory, "printable.cnf")
    with open(config, "w") as f:
        f.write("[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n")
    key, pem, der = (os.path.join(directory, name) for name in ("key.pem", "cert.pem", "cert.der"))
    subprocess.run(["openssl", "req", "-config", config, "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", key,
                    "-out", pem, "-subj", "/C=US/O=Acme/OU=One/OU=Two/CN=printable.example", "-days", "1"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER", "-out", der], check=True, capture_output=True)
    name = subprocess.run(["openssl", "x509", "-in", pem, "-noout", "-subject_hash_old"], check=True,
                          capture_output=True, text=True).stdout.strip()
    return der, name + ".0"


@unittest.skipUnless(have("Xvfb", "import"), "needs Xvfb, ImageMagick and the built program")
class ToolboxWindowsTest(AppCase):
    def setUp(self):
        self.make_home("lumiqo-toolbox-")

    def run_page(self, start, actions, done, extra_env=None, allow_failures=False):
        """Starts the page's window with the actions, waits until `done(lines)` holds for the journal's
        lines, takes a screenshot and ends the program. Gives the journal's lines."""
        self.journal = os.path.join(self.home, start["name"] + ".jsonl")
        process = self.launch("multi_window", "5", json.dumps(start), env=self.display_env(**(extra_env or {})),
                              actions=self.actions_file(actions, start["name"] + ".actions"))
        window = self.wait_line("window")
        self.assertEqual((window["id"], window["screen"]), (5, start["name"]))
        wait_for(lambda: len(self.lines("action")) == len(actions), what="the actions")
        if not allow_failures:
            self.assertEqual(self.lines("action", ok=False), [])
        wait_for(lambda: done(self.journal_lines()), timeout=30, what=f"the result of {start['name']}")
        self.screenshot(start["name"])
        self.end(process)
        return self.journal_lines()

    def screenshot(self, name):
        directory = os.environ.get("LUMIQO_SCREENSHOTS") or self.home
        os.makedirs(directory, exist_ok=True)
        super().screenshot(os.path.join(directory, f"toolbox-{name}.png"))

    @staticmethod
    def outputs(lines):
        return [l["text"] for l in lines if l["kind"] == "output"]

    def test_unicode_encode_of_a_euro_sign(self):
        self.run_page({"name": "EncoderWidget", "type": "unicode", "text": "A€"},
                      [{"do": "press", "button": "Encode"}],
                      lambda lines: "\\u0041\\u20ac" in self.outputs(lines))

    def test_a_timestamp_converts_in_utc(self):
        self.run_page({"name": "TimestampPage"},
                      [{"do": "input", "field": 0, "text": "1700000000"}, {"do": "press", "button": "Convert"}],
                      lambda lines: "2023-11-14 22:13:20" in self.outputs(lines), extra_env={"TZ": "UTC"})

    def test_the_timestamp_table_converts_both_ways(self):
        # Up to 12 characters are seconds, 13 and more milliseconds; the date-time row gives seconds.
        table = [("0", "1970-01-01 00:00:00", "0"), ("-1", "1969-12-31 23:59:59", "-1"),
                 ("1", "1970-01-01 00:00:01", "1"), ("999999999", "2001-09-09 01:46:39", "999999999"),
                 ("9999999999", "2286-11-20 17:46:39", "9999999999"),
                 ("9999999999999", "2286-11-20 17:46:39", "9999999999"),
                 ("253402300799", "9999-12-31 23:59:59", "253402300799")]
        actions = []
        for stamp, date, _ in table:
            actions += [{"do": "input", "field": 0, "text": stamp}, {"do": "press", "button": "Convert"},
                        {"do": "input", "field": 1, "text": date}, {"do": "press", "button": "Convert", "index": 1}]
        expected = [text for _, date, back in table for text in (date, back)]
        lines = self.run_page({"name": "TimestampPage"}, actions,
                              lambda lines: len(self.outputs(lines)) >= len(expected), extra_env={"TZ": "UTC"})
        self.assertEqual(self.outputs(lines), expected)
        self.assertEqual([l for l in lines if l["kind"] == "toast"], [], "nothing is refused")

    def test_a_text_beyond_the_qr_capacity_is_told_and_cannot_be_saved(self):
        target = os.path.join(self.home, "code.png")
        text = "x" * 2400  # level M holds at most 2331 bytes
        notice = "Too long for a QR code: at level Medium at most 2331 bytes fit, the text has 2400."
        lines = self.run_page({"name": "QrCodePage"},
                              [{"do": "input", "text": text}, {"do": "press", "button": "Generate"},
                               {"do": "file", "path": target}, {"do": "press", "button": "Save Image"}],
                              lambda lines: notice in self.outputs(lines), allow_failures=True)
        refused = [l for l in lines if l["kind"] == "action" and not l["ok"]]
        self.assertEqual([l["error"] for l in refused], ['the button "Save Image" is disabled'])
        self.assertFalse(os.path.exists(target))

    def test_a_regular_expression_replaces_digits(self):
        self.run_page({"name": "RegExpPage"},
                      [{"do": "input", "field": 1, "text": "x1y22"}, {"do": "press", "button": "Digits"},
                       {"do": "input", "field": 2, "text": "N"}, {"do": "press", "button": "Run"}],
                      lambda lines: "xNyN" in self.outputs(lines))

    @unittest.skipUnless(shutil.which("openssl"), "needs openssl")
    def test_a_printable_string_certificate_gives_its_openssl_name(self):
        der, name = printable_certificate(self.home)
        self.run_page({"name": "CertHashPage"},
                      [{"do": "file", "path": der}, {"do": "press", "button": "File"}],
                      lambda lines: name in self.outputs(lines))

    @unittest.skipUnless(shutil.which("zbarimg"), "needs zbarimg")
    def test_the_qr_page_saves_a_png_that_reads_back(self):
        target = os.path.join(self.home, "code.png")
        self.run_page({"name": "QrCodePage"},
                      [{"do": "input", "text": "lumiqo 中文"}, {"do": "press", "button": "Generate"},
                       {"do": "file", "path": target}, {"do": "press", "button": "Save Image"}],
                      lambda lines: any(l["kind"] == "toast" and l["text"] == "Saved successfully" for l in lines))
        # Flattened on white with a quiet zone, as a reader expects a printed code.
        flat = os.path.join(self.home, "flat.png")
        subprocess.run(["convert", target, "-background", "white", "-flatten", "-bordercolor", "white", "-border",
                        "40", flat], check=True, capture_output=True)
        read = subprocess.run(["zbarimg", "--raw", "-q", flat], capture_output=True)
        self.assertEqual(read.stdout.decode("utf-8").rstrip("\n"), "lumiqo 中文")

    def test_a_javascript_run_shows_the_md5_of_nothing(self):
        self.run_page({"name": "JavaScript"},
                      [{"do": "input", "text": 'console.log(md5(""))'}, {"do": "press", "button": "Run"}],
                      lambda lines: any(l["kind"] == "jsline" and l["text"] == "d41d8cd98f00b204e9800998ecf8427e"
                                        for l in lines))


if __name__ == "__main__":
    unittest.main()
