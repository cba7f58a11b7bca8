#!/usr/bin/env python3
"""Stands in for a screen reader on the accessibility bus: it listens to
focus changes and to every key, as Orca does, and acts on none. While any
listener is registered, a Qt program with accessibility on hands each key to
the bus and takes it back on the answer. The registry takes the key listener
only where it reaches the X display; the focus listener alone starts the
trip. Prints "listening" once registered; runs until its standard input
closes."""
import sys
import threading
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

def main():
    focus = Atspi.EventListener.new(lambda event: None)
    focus.register("object:state-changed:focused")
    keys = Atspi.DeviceListener.new(lambda event: False)
    kinds = (1 << Atspi.EventType.KEY_PRESSED_EVENT) | (1 << Atspi.EventType.KEY_RELEASED_EVENT)
    if not Atspi.register_keystroke_listener(keys, None, 0, kinds,
                                             Atspi.KeyListenerSyncType.SYNCHRONOUS
                                             | Atspi.KeyListenerSyncType.CANCONSUME):
        print("the registry took no key listener; keys still go by the bus", file=sys.stderr)
    print("listening", flush=True)

    def wait_for_end():
        sys.stdin.read()
        GLib.idle_add(Atspi.event_quit)
    threading.Thread(target=wait_for_end, daemon=True).start()
    Atspi.event_main()
    return 0

sys.exit(main())
