#!/usr/bin/python3
# Owns the Secret Service name on the session bus and never answers a call: a hung keyring.
# Leaves once its parent (the test) is gone.
import os
import time

import dbus

parent = os.getppid()
bus = dbus.SessionBus()
bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
print("ready", flush=True)
while os.getppid() == parent:
    time.sleep(0.2)
