#!/bin/sh
# Runs a command in a network namespace of its own, where nothing outside can reach what it
# listens on: loopback up, and 192.0.2.1 (a documentation address, not loopback) on it too, so
# that a listener beyond loopback can be tried. Root makes the namespace directly; anyone else
# through a user namespace of their own.
set -e
inside='ip link set lo up && ip addr add 192.0.2.1/32 dev lo && exec "$@"'
if [ "$(id -u)" = 0 ]; then
    exec unshare --net sh -c "$inside" own-network "$@"
fi
exec unshare --net --map-root-user sh -c "$inside" own-network "$@"
