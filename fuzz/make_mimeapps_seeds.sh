#!/usr/bin/env bash
# mimeapps.list seeds as the desktop's own tools write them: xdg-mime and
# gio setting and changing defaults in a private home (gio adds the
# [Added Associations] group), and a per-desktop list.
set -euo pipefail
mkdir -p "${1:-mimeapps-corpus}"
o=$(cd "${1:-mimeapps-corpus}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_DATA_DIRS=/usr/share
unset XDG_CURRENT_DESKTOP
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"
# gio takes only programs whose Exec is on the PATH.
for app in quillmere eog gimp; do
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=true %%f\nMimeType=image/png;image/jpeg;image/webp;\n' \
    "$app" > "$XDG_DATA_HOME/applications/$app.desktop"
done
list="$XDG_CONFIG_HOME/mimeapps.list"
xdg-mime default eog.desktop image/png
xdg-mime default quillmere.desktop image/jpeg application/vnd.comicbook+zip
cp "$list" "$o/xdg-mime.list"
gio mime image/webp gimp.desktop >/dev/null
gio mime image/png quillmere.desktop >/dev/null
cp "$list" "$o/gio.list"
XDG_CURRENT_DESKTOP=KDE xdg-mime default gimp.desktop image/gif
cp "$list" "$o/kde.list"
