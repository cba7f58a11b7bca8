#!/usr/bin/python3
"""A GTK 3 text view whose text is partly selected, for the selection tests.

Arguments: the text, the selection start and end, and the window position.
Prints "ready <window id>" once shown.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    text, start, end, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    window = Gtk.Window(title="TackTrove test: GTK text view")
    window.set_default_size(420, 80)
    window.move(x, y)
    view = Gtk.TextView()
    buffer = view.get_buffer()
    buffer.set_text(text)
    buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.grab_focus()

    def ready():
        print("ready", window.get_window().get_xid(), flush=True)
        return False

    GLib.timeout_add(300, ready)
    Gtk.main()


if __name__ == "__main__":
    main()
