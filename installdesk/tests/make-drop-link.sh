#!/usr/bin/env bash
# Puts, from the host side (Wine cannot make links, and its MoveFile follows
# them), a symbolic link into the test prefix's drop folder that points at a
# folder outside it holding a game icon; the drop-folder test checks that the
# walk never enters it. "remove" takes the link and its target away again.
#   <prefix>/drive_c/installdesk_link_tree/8-----Behind.ico
#   <drop folder>/installdesk-link -> <prefix>/drive_c/installdesk_link_tree
#   make-drop-link.sh <prefix> setup|remove
set -euo pipefail
prefix=$(realpath -m "${1:?usage: make-drop-link.sh <prefix> setup|remove}")
action=${2:?usage: make-drop-link.sh <prefix> setup|remove}
target=$prefix/drive_c/installdesk_link_tree
user=$(find "$prefix/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
[ -n "$user" ] || { echo "no user folder in $prefix" >&2; exit 1; }
drop=$user/AppData/Roaming/Brisko/Downloader
rm -rf "$drop/installdesk-link" # a link goes as a link
rm -rf "$target"
if [ "$action" = setup ]; then
  mkdir -p "$target" "$drop"
  echo icon >"$target/8-----Behind.ico"
  ln -s "$target" "$drop/installdesk-link"
fi
