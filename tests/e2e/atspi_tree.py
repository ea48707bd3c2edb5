"""Prints, as one JSON list, what a screen reader finds of one application on the accessibility bus
(AT-SPI): every object under the application named in argv[1], depth first, with its role, name,
description, states and place on the screen. Run with the session bus of the application under
test in DBUS_SESSION_BUS_ADDRESS; the end-to-end tests read it (test_desktop_linux.py)."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

STATES = {"showing": Atspi.StateType.SHOWING, "focused": Atspi.StateType.FOCUSED,
          "focusable": Atspi.StateType.FOCUSABLE, "selected": Atspi.StateType.SELECTED}


def describe(node, path, out):
    try:
        states = node.get_state_set()
        extents = node.get_extents(Atspi.CoordType.SCREEN) if node.get_component_iface() else None
        out.append({
            "path": path,
            "role": node.get_role_name(),
            "name": node.get_name() or "",
            "description": node.get_description() or "",
            "states": [name for name, state in STATES.items() if states.contains(state)],
            "box": [extents.x, extents.y, extents.width, extents.height] if extents else None,
        })
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        child = node.get_child_at_index(i)
        if child is not None:
            describe(child, f"{path}/{i}", out)


def main():
    wanted = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == wanted:
            describe(app, str(i), out)
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
