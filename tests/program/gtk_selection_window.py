#!/usr/bin/python3
# gtk_selection_window.py TITLE NAME TEXT SELECTED
#
# A GTK 3 application in front of the user: TEXT in a text view whose first
# SELECTED characters are selected, the keyboard in it, in a window titled
# TITLE. NAME is the application's name everywhere a desktop may look for
# one (the X11 class, the Wayland app id, the accessible application's
# name), so that a reader finds the same name whichever it asks. GDK_BACKEND
# decides whether it runs under XWayland or natively. Prints "ready" once
# the window is shown, then "active" or "inactive" whenever the window gains
# or loses the keyboard.
import sys

import gi
from gi.repository import GLib

title, name, text, selected = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# Before GTK is loaded: it starts the accessibility bridge then, and the
# bridge takes the names it finds at that moment.
GLib.set_prgname(name)
GLib.set_application_name(name)

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

Gdk.set_program_class(name)

window = Gtk.Window(title=title)
window.set_default_size(640, 240)
view = Gtk.TextView()
buffer = view.get_buffer()
buffer.set_text(text)
buffer.select_range(buffer.get_start_iter(), buffer.get_iter_at_offset(selected))
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.connect("notify::is-active",
               lambda shown, _: print("active" if shown.is_active() else "inactive", flush=True))
window.show_all()
view.grab_focus()


def announce():
    print("ready", flush=True)
    return False


GLib.idle_add(announce)
Gtk.main()
