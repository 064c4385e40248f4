#!/bin/sh
# Runs a test inside a private D-Bus session whose Secret Service is started on demand and
# holds no collection, as on a fresh account or a remote desktop: it stores nothing, and the
# prompt that would make a collection has nobody to answer it.
exec dbus-run-session -- "$@"
