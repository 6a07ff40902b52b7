#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher on the session bus, for tests of a desktop with a tray.

Owns org.kde.StatusNotifierWatcher and answers its interface. Each line on standard input
changes it: "host" registers a host, "nohost" unregisters it. Prints "ready" once the name is
owned.
"""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""
PATH = "/StatusNotifierWatcher"
IFACE = "org.kde.StatusNotifierWatcher"
state = {"host": "--host" in sys.argv, "items": [], "bus": None}


def call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        state["items"].append(params.unpack()[0])
        conn.emit_signal(None, PATH, IFACE, "StatusNotifierItemRegistered", GLib.Variant("(s)", (params.unpack()[0],)))
    invocation.return_value(None)


def get(conn, sender, path, iface, name):
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", state["host"])
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", state["items"])
    return GLib.Variant("i", 0)


def acquired(conn, name):
    print("ready", flush=True)


def bus_acquired(conn, name):
    state["bus"] = conn
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object(PATH, node.interfaces[0], call, get, None)


def line(channel, condition):
    text = sys.stdin.readline()
    if not text:
        loop.quit()
        return False
    want = text.strip() == "host"
    if want != state["host"]:
        state["host"] = want
        signal = "StatusNotifierHostRegistered" if want else "StatusNotifierHostUnregistered"
        if state["bus"]:
            state["bus"].emit_signal(None, PATH, IFACE, signal, None)
    return True


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, bus_acquired, acquired,
                 lambda *a: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, line)
loop = GLib.MainLoop()
loop.run()
