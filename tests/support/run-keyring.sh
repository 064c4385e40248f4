#!/bin/sh
# Runs a test inside a private D-Bus session whose keyring daemon has an unlocked login
# collection (password "pw"), so secure-store tests never reach the developer's keyring.
exec dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
