"""Saves the whole screen of $DISPLAY as a PNG, window manager's frames and
native dialogs included (a WebDriver screenshot shows only a page).

    /usr/bin/python3 grab_screen.py OUT.png
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], "png", [], [])
