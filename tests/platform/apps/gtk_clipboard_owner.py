#!/usr/bin/python3
# gtk_clipboard_owner.py TEXT
#
# Puts TEXT on the clipboard the way GTK 3 applications do (under every
# text target GTK offers) and serves it until ended. Prints "ready" once it
# owns the clipboard.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_text(sys.argv[1], -1)


def announce():
    print("ready", flush=True)
    return False


GLib.idle_add(announce)
Gtk.main()
