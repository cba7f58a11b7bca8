#!/usr/bin/env python3
"""Finds an element of a running program on the accessibility bus, as a
screen reader would: prints where it is shown (x y width height, on the
screen) and whether it is checked (1 or 0), or, with --dump, the whole tree.
With --field, it prints instead whether the element has the keyboard focus
(1 or 0) and, after a space, the text it holds.
With --action it first performs that action of the element ("Toggle",
"Press"), as a screen reader or voice control does."""
import argparse, sys, time
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def walk(node, depth=0):
    yield node, depth
    if depth > 40:
        return
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)

def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--name")
    p.add_argument("--role", help="only elements of this role (\"text\", \"push button\")")
    p.add_argument("--dump", action="store_true")
    p.add_argument("--action", help="the name of an action to perform on the element")
    p.add_argument("--field", action="store_true", help="print its focus and text")
    args = p.parse_args()
    desktop = Atspi.get_desktop(0)
    if args.dump:
        print("apps:", [(a.get_name(), a.get_process_id()) for a in
                        (desktop.get_child_at_index(i) for i in range(desktop.get_child_count())) if a])
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != args.pid:
            continue
        for node, depth in walk(app):
            try:
                name = node.get_name() or ""
                role = node.get_role_name()
            except Exception:
                continue
            if args.dump:
                ext = node.get_extents(Atspi.CoordType.SCREEN)
                print("  " * depth + f"{role} '{name}' {ext.x},{ext.y} {ext.width}x{ext.height}")
            elif name == args.name and (not args.role or role == args.role):
                if args.action:
                    names = [node.get_action_name(i) for i in range(node.get_n_actions())]
                    wanted = [i for i, n in enumerate(names) if n.lower() == args.action.lower()]
                    if not wanted:
                        print("no action", args.action, "among", names, file=sys.stderr)
                        return 2
                    node.do_action(wanted[0])
                if args.field:
                    focused = node.get_state_set().contains(Atspi.StateType.FOCUSED)
                    text = node.get_text_iface()
                    held = text.get_text(0, text.get_character_count()) if text else ""
                    print(int(focused), held)
                    return 0
                ext = node.get_extents(Atspi.CoordType.SCREEN)
                checked = node.get_state_set().contains(Atspi.StateType.CHECKED)
                print(ext.x, ext.y, ext.width, ext.height, int(checked))
                return 0
    return 1

sys.exit(main())
