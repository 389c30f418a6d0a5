#!/usr/bin/python3
# A GTK 3 window with one focused multi-line text view, for the insertion
# tests. Starts with the text of its first argument (\n for line breaks) and
# the caret at the character offset of its second; prints its window id once
# shown. Commands on its input, one a line:
#   text            prints the view's whole text as JSON on one line
#   select A B      selects the characters from offset A to B
#   caret A         puts the caret at offset A
#   churn           from then on keeps changing its text, caret and focus
#                   (so it keeps sending accessibility events); prints "ok"
#   count           prints how many changes it has made so far
#   stall           prints "stalled" and holds its event loop (answering
#                   nothing) until it reads "go", then prints "ok"
# It ends when its input closes.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401

text = sys.argv[1] if len(sys.argv) > 1 else ""
caret = int(sys.argv[2]) if len(sys.argv) > 2 else len(text)

GLib.set_prgname("quillo-gtk-text-view-probe")
window = Gtk.Window(title="quillo-gtk-text-view-probe")
window.set_default_size(480, 240)
view = Gtk.TextView()
buffer = view.get_buffer()
buffer.set_text(text)
buffer.place_cursor(buffer.get_iter_at_offset(caret))
window.add(view)
window.connect("destroy", Gtk.main_quit)
changes = 0


def churn():
    global changes
    changes += 1
    buffer.insert(buffer.get_end_iter(), "x")
    if buffer.get_char_count() > 200:
        buffer.delete(buffer.get_start_iter(), buffer.get_iter_at_offset(100))
    buffer.place_cursor(buffer.get_iter_at_offset(changes % buffer.get_char_count()))
    if changes % 10 == 0:
        window.set_focus(None)
        view.grab_focus()
    return True


def announce():
    view.grab_focus()
    print("window %d" % window.get_window().get_xid(), flush=True)
    return False


def command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    if words and words[0] == "text":
        start, end = buffer.get_bounds()
        print(json.dumps(buffer.get_text(start, end, True)), flush=True)
    elif len(words) == 3 and words[0] == "select":
        buffer.select_range(buffer.get_iter_at_offset(int(words[1])), buffer.get_iter_at_offset(int(words[2])))
        print("ok", flush=True)
    elif len(words) == 2 and words[0] == "caret":
        buffer.place_cursor(buffer.get_iter_at_offset(int(words[1])))
        print("ok", flush=True)
    elif words == ["churn"]:
        GLib.timeout_add(1, churn)
        print("ok", flush=True)
    elif words == ["count"]:
        print(changes, flush=True)
    elif words == ["stall"]:
        print("stalled", flush=True)
        while sys.stdin.readline().strip() not in ("go", ""):
            pass
        print("ok", flush=True)
    return True


window.show_all()
GLib.idle_add(announce)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, command)
Gtk.main()
