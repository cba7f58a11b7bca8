#!/usr/bin/python3
# Drives a running Evolution through the accessibility bus as a screen
# reader's user would, for tests on desktops without a pointer:
#   evolution_driver.py PID show-message SUBJECT   the message list's row, selected
#   evolution_driver.py PID vertical-view          the preview beside the list
#   evolution_driver.py PID shows START           the shown paragraph that starts
#                                                 with START is there
#   evolution_driver.py PID select-words START WORDS
#                                                 WORDS selected in the shown
#                                                 paragraph that starts with START
#   evolution_driver.py PID words-at START WORDS  prints where WORDS are on the
#                                                 screen: "X1 X2 Y" (X11 only)
# Exits 0 when done, 1 when what it acts on is not (yet) there.
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find(root, match, depth=0):
    if root is None or depth > 60:
        return None
    try:
        if match(root):
            return root
        # A folder's message list holds rows, never what is looked for inside.
        if root.get_role_name() == "tree table":
            return None
        count = min(root.get_child_count(), 400)
    except Exception:
        return None
    for i in range(count):
        found = find(root.get_child_at_index(i), match, depth + 1)
        if found is not None:
            return found
    return None


def text_of(element):
    try:
        return Atspi.Text.get_text(element, 0, Atspi.Text.get_character_count(element))
    except Exception:
        return ""


def show_message(app, subject):
    messages = find(app, lambda e: e.get_role_name() == "tree table" and e.get_name() == "Messages")
    if messages is None:
        return False
    for i in range(messages.get_child_count()):
        if messages.get_child_at_index(i).get_name() == subject:
            return Atspi.Selection.select_child(messages, i)
    return False


def vertical_view(app):
    item = find(app, lambda e: e.get_role_name() == "check menu item" and e.get_name() == "Vertical View")
    return item is not None and Atspi.Action.do_action(item, 0)


def shown_paragraph(app, start):
    def paragraph(e):
        return (e.get_role_name() == "section" and e.get_state_set().contains(Atspi.StateType.SHOWING)
                and text_of(e).startswith(start))
    return find(app, paragraph)


def select_words(app, start, words):
    found = shown_paragraph(app, start)
    if found is None or words not in text_of(found):
        return False
    at = text_of(found).index(words)
    if Atspi.Text.get_n_selections(found) > 0:
        return Atspi.Text.set_selection(found, 0, at, at + len(words))
    return Atspi.Text.add_selection(found, at, at + len(words))


def words_at(app, start, words):
    found = shown_paragraph(app, start)
    if found is None or words not in text_of(found):
        return False
    at = text_of(found).index(words)
    first = Atspi.Text.get_character_extents(found, at, Atspi.CoordType.SCREEN)
    last = Atspi.Text.get_character_extents(found, at + len(words) - 1, Atspi.CoordType.SCREEN)
    if first.width <= 0 or last.width <= 0:
        return False
    print(first.x + 1, last.x + last.width - 1, first.y + first.height // 2)
    return True


def main():
    app = application(int(sys.argv[1]))
    if app is None:
        return 1
    command = sys.argv[2]
    if command == "show-message":
        done = show_message(app, sys.argv[3])
    elif command == "vertical-view":
        done = vertical_view(app)
    elif command == "shows":
        done = shown_paragraph(app, sys.argv[3]) is not None
    elif command == "select-words":
        done = select_words(app, sys.argv[3], sys.argv[4])
    elif command == "words-at":
        done = words_at(app, sys.argv[3], sys.argv[4])
    else:
        return 2
    return 0 if done else 1


if __name__ == "__main__":
    sys.exit(main())
