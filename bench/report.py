"""Formatting of figures and tables, and the report the run prints and writes.
"""

from pathlib import Path

from processes import log


# ---------------------------------------------------------------- formatting

def fmt(value, digits=None):
    if value is None:
        return "-"
    if isinstance(value, str):
        return value
    if isinstance(value, int) and not isinstance(value, bool):
        return f"{value:,}"
    if digits is None:
        a = abs(value)
        digits = 0 if a >= 1000 else 1 if a >= 100 else 2 if a >= 1 else 3
    return f"{value:,.{digits}f}"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def table(headers, rows):
    """Aligned columns: numbers to the right, text to the left."""
    widths = [len(h) for h in headers]
    text_rows = [[fmt(c) for c in r] for r in rows]
    for r in text_rows:
        for i, c in enumerate(r):
            widths[i] = max(widths[i], len(c))
    # a column of text (names, verdicts, notes) is aligned left, its header too
    left = [any(isinstance(r[i], str) and r[i] not in ("", "-") for r in rows)
            for i in range(len(headers))]

    def line(cells):
        return "  ".join(c.ljust(widths[i]) if left[i] else c.rjust(widths[i])
                         for i, c in enumerate(cells)).rstrip()
    out = [line(headers), line(["-" * w for w in widths])]
    out += [line(r) if any(r) else "" for r in text_rows]
    return "\n".join(out)


class Report:
    """Collects the printed tables so they can also be written to a file."""

    def __init__(self):
        self.parts = []

    def add(self, text):
        self.parts.append(text)
        log(text)

    def write(self, path):
        Path(path).write_text("\n".join(self.parts) + "\n")
