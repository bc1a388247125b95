#!/usr/bin/env bash
# Makes, from the host side, trees on the test prefix's drive C: that hold
# symbolic links to folders outside the trees; the link-safety tests delete,
# walk and move the trees and check that nothing behind a link was touched or
# reported. One set per operation (suffix a and b: the two deletions, c: the
# walk, d: the move):
#   outside_X\keep.txt             what must survive
#   tree_X\file.txt                what the deletion removes
#   tree_X\sub\inner\file.txt
#   tree_X\sub\link -> outside_X   a link inside the tree
#   toplink_X -> outside_X         a top folder that is itself a link
# The targets hold a file: under Wine, RemoveDirectoryW on a link to an empty
# folder removes the folder.
#   make-link-tree.sh <folder on drive_c>
set -euo pipefail
root=$(realpath -m "${1:?usage: make-link-tree.sh <folder>}")
rm -rf "$root"
for x in a b c d; do
  mkdir -p "$root/outside_$x" "$root/tree_$x/sub/inner"
  echo keep >"$root/outside_$x/keep.txt"
  echo gone >"$root/tree_$x/file.txt"
  echo gone >"$root/tree_$x/sub/inner/file.txt"
  ln -s "$root/outside_$x" "$root/tree_$x/sub/link"
  ln -s "$root/outside_$x" "$root/toplink_$x"
done
