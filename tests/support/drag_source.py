"""An outside program to drag from: a small GTK window whose area offers a file
(as a URI list and as text) to whatever it is dragged onto, as a file manager
does. Prints "ready" once its window is on screen, and "drag-end" when a drag
from it has ended.

    /usr/bin/python3 drag_source.py TITLE FILE_URI
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

title, uri = sys.argv[1], sys.argv[2]

window = Gtk.Window(title=title)
window.set_default_size(200, 120)
window.move(1000, 40)
area = Gtk.EventBox()
area.add(Gtk.Label(label="a file"))
window.add(area)

targets = Gtk.TargetList.new([])
targets.add_uri_targets(0)
targets.add_text_targets(1)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
area.drag_source_set_target_list(targets)


def give(_widget, _context, data, info, _time):
    if info == 0:
        data.set_uris([uri])
    else:
        data.set_text(uri, -1)


def ended(*_args):
    print("drag-end", flush=True)


area.connect("drag-data-get", give)
area.connect("drag-end", ended)
window.connect("destroy", Gtk.main_quit)


def announce(*_args):
    print("ready", flush=True)
    return False


window.connect("map-event", lambda *_: GLib.timeout_add(200, announce))
window.show_all()
Gtk.main()
