#!/usr/bin/python3
"""A GTK 3 window that keeps the primary selection after its selection is gone.

Terminals and browsers go on owning the primary selection once their
selection is clicked away; this window shows a text view with nothing
selected (or, with "button", only a button) and owns the primary selection
with the given text.

Arguments: "text" or "button", the text held, and the window position.
Prints "ready <window id>" once shown and owning the selection.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    focus, held, x, y = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    window = Gtk.Window(title="TackTrove test: GTK primary keeper")
    window.set_default_size(420, 80)
    window.move(x, y)
    if focus == "button":
        widget = Gtk.Button(label="Nothing to select here")
    else:
        widget = Gtk.TextView()
        widget.get_buffer().set_text("Capture the kumquat grove")
    window.add(widget)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    widget.grab_focus()

    def ready():
        Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY).set_text(held, -1)
        print("ready", window.get_window().get_xid(), flush=True)
        return False

    GLib.timeout_add(300, ready)
    Gtk.main()


if __name__ == "__main__":
    main()
