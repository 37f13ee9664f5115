#!/bin/sh
# Stand-in for /usr/bin/open in tests: appends "open <count> <arguments>"
# to $VELMORA_FAKE_LOG and exits with $VELMORA_FAKE_OPEN_EXIT (default 0).
if [ -n "$VELMORA_FAKE_LOG" ]; then
  printf 'open %s %s\n' "$#" "$*" >> "$VELMORA_FAKE_LOG"
fi
exit "${VELMORA_FAKE_OPEN_EXIT:-0}"
