#!/bin/sh
# Debian's interpreter: it is the one that has python3-cairo and python3-numpy.
exec /usr/bin/python3 "$(dirname "$0")/make_res.py" "$@"
