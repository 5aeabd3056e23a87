#!/usr/bin/python3
"""Stand-ins for the desktop's session-bus services, logging what they receive as JSON lines.

  --services notifications   org.freedesktop.Notifications (Notify, GetServerInformation, GetCapabilities)
  --services filemanager     org.freedesktop.FileManager1 (ShowItems)
  --services badge           records com.canonical.Unity.LauncherEntry Update signals
"""
import argparse
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

LOG = None


def log(**entry):
    with open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\n")


class Notifications(dbus.service.Object):
    next_id = 0

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        Notifications.next_id += 1
        log(kind="notify", app=str(app), summary=str(summary), body=str(body),
            hints={str(k): str(v) for k, v in hints.items()})
        return Notifications.next_id

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test-notifications", "test", "1", "1.2")

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]


class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        log(kind="show", uris=[str(u) for u in uris])


def on_badge(uri, props):
    log(kind="badge", uri=str(uri), count=int(props.get("count", -1)), visible=bool(props.get("count-visible", False)))


def main():
    global LOG
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--services", default="notifications,filemanager,badge")
    a = ap.parse_args()
    LOG = a.log
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = []
    services = a.services.split(",")
    if "notifications" in services:
        keep.append(dbus.service.BusName("org.freedesktop.Notifications", bus))
        keep.append(Notifications(bus, "/org/freedesktop/Notifications"))
    if "filemanager" in services:
        keep.append(dbus.service.BusName("org.freedesktop.FileManager1", bus))
        keep.append(FileManager(bus, "/org/freedesktop/FileManager1"))
    if "badge" in services:
        bus.add_signal_receiver(on_badge, signal_name="Update", dbus_interface="com.canonical.Unity.LauncherEntry")
    log(kind="ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
