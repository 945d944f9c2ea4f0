# Sourced by the UI benches. A viewer run from a writable folder keeps its
# settings beside its executable, so a bench that ran the build tree's viewer
# would start from whatever an earlier bench left there (a start_fit of
# "original", a window size). fresh_viewer runs it instead from a hard link
# (a copy across file systems) in the bench's own folder, with the files it
# looks for beside itself linked in; an installed viewer, whose settings live
# under the bench's own XDG folders, is used as it is.
#   VIEWER=$(fresh_viewer "$VIEWER" "$WORK/viewer")
fresh_viewer() {
  local exe=$1 dir=$2 src name
  src=$(dirname "$(readlink -f "$exe")")
  case "$src" in /usr/*) echo "$exe"; return ;; esac
  [ -w "$src" ] || { echo "$exe"; return; }
  name=$(basename "$exe")
  mkdir -p "$dir"
  ln -f "$(readlink -f "$exe")" "$dir/$name" 2>/dev/null || cp -p "$(readlink -f "$exe")" "$dir/$name"
  for f in vendor quillmere-crash-dialog quillmere-report-sender; do
    if [ -e "$src/$f" ]; then ln -sfn "$src/$f" "$dir/$f"; fi
  done
  echo "$dir/$name"
}
