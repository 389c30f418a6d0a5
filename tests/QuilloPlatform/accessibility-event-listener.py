#!/usr/bin/python3
# Listens on the accessibility bus for the text, caret and focus events of
# every program, as a screen reader would, so that the programs send them.
# Prints "listening" once registered, then "events N" after every 50 events,
# and "removed" whenever a program leaves the desktop.
# It ends when its input closes or its bus goes away.
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

count = 0


def on_event(event):
    global count
    count += 1
    if count % 50 == 0:
        print("events %d" % count, flush=True)
    if event.type == "object:children-changed:remove" and event.source and \
            event.source.get_role() == Atspi.Role.DESKTOP_FRAME:
        print("removed", flush=True)


def on_input(channel, condition):
    if not sys.stdin.readline():
        Atspi.event_quit()
        return False
    return True


listener = Atspi.EventListener.new(on_event)
for kind in ("object:text-changed", "object:text-caret-moved", "object:state-changed:focused",
             "object:children-changed"):
    listener.register(kind)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
print("listening", flush=True)
Atspi.event_main()
