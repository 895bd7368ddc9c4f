#!/usr/bin/python3
# A file manager on the session bus for tests: serves
# org.freedesktop.FileManager1.ShowItems and prints every call as a JSON line
# {"method": ..., "uris": [...], "startup_id": ...}. With --absent it owns no
# name, so that no file manager answers. Prints {"address": ...}, the bus it is
# on, once it is ready.
import json
import os
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/>
    </method>
  </interface>
</node>
"""
PRIMARY_OWNER = 1
DO_NOT_QUEUE = 4


def on_call(connection, sender, path, interface, method, parameters, invocation):
    uris, startup_id = parameters.unpack()
    print(json.dumps({"method": method, "uris": uris, "startup_id": startup_id}), flush=True)
    invocation.return_value(None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if "--absent" not in sys.argv:
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
        bus.register_object(PATH, node.interfaces[0], on_call, None, None)
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", (NAME, DO_NOT_QUEUE)), None,
                              Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != PRIMARY_OWNER:
            sys.exit("cannot own " + NAME)
    print(json.dumps({"address": os.environ["DBUS_SESSION_BUS_ADDRESS"]}), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
