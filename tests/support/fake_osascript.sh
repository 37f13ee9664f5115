#!/bin/sh
# Stand-in for /usr/bin/osascript in tests. Appends one line per call to
# $VELMORA_FAKE_LOG naming the keystroke asked for ("save", "new-set" or
# "other"). On the save keystroke it can play Live saving the set: it
# writes $VELMORA_FAKE_SAVE_TEXT to $VELMORA_FAKE_SAVE_FILE and gives it the
# modification time $VELMORA_FAKE_SAVE_MTIME (Unix seconds).
# $VELMORA_FAKE_OSASCRIPT_EXIT and $VELMORA_FAKE_OSASCRIPT_STDERR make it fail.
case "$2" in
  *'keystroke "s"'*) what=save ;;
  *'keystroke "n"'*) what=new-set ;;
  *) what=other ;;
esac
if [ -n "$VELMORA_FAKE_LOG" ]; then
  printf 'osascript %s %s\n' "$1" "$what" >> "$VELMORA_FAKE_LOG"
fi
if [ -n "$VELMORA_FAKE_OSASCRIPT_STDERR" ]; then
  printf '%s\n' "$VELMORA_FAKE_OSASCRIPT_STDERR" >&2
fi
if [ -n "$VELMORA_FAKE_OSASCRIPT_EXIT" ]; then
  exit "$VELMORA_FAKE_OSASCRIPT_EXIT"
fi
if [ "$what" = save ] && [ -n "$VELMORA_FAKE_SAVE_FILE" ]; then
  printf '%s' "$VELMORA_FAKE_SAVE_TEXT" > "$VELMORA_FAKE_SAVE_FILE"
  touch -d "@$VELMORA_FAKE_SAVE_MTIME" "$VELMORA_FAKE_SAVE_FILE"
fi
exit 0
