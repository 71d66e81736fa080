#!/usr/bin/env bash
# The installed MIME package file in a scratch data folder, merged with the
# system's package files as the shared-mime-info trigger merges them on install
# (update-mime-database): xdg-mime, gio and mimetype then all name a 3DS model,
# under either letter case, image/x-3ds. Without it the lookups by name alone
# (mimetype, and xdg-mime through it) give the Nintendo 3DS ROM type.
# usage: mime_test.sh BUILD_DIR SOURCE_DIR      (exit 77: skipped)
set -u
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
for tool in update-mime-database xdg-mime gio mimetype; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed; skipped (make test installs it)"; exit 77; }
done
[ -d /usr/share/mime/packages ] || { echo "no /usr/share/mime/packages; skipped"; exit 77; }
[ -f "$source_dir/assets/demo.3ds" ] || { echo "no assets/demo.3ds; skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
ours=$work/root/usr/share/mime/packages/3dsview.xml
[ -f "$ours" ] || { echo "FAIL: /usr/share/mime/packages/3dsview.xml is not installed"; exit 1; }

# $1: a data folder with the system's MIME package files and, when $2 is given, ours.
database() {
    mkdir -p "$1/mime/packages"
    cp /usr/share/mime/packages/*.xml "$1/mime/packages/"
    [ -z "${2:-}" ] || cp "$2" "$1/mime/packages/"
    update-mime-database "$1/mime" >/dev/null 2>&1 || fail "update-mime-database $1/mime failed"
}
# The three answers for the file $2 with the data folder $1 alone.
answers() {
    local env=(env XDG_DATA_DIRS="$1" XDG_DATA_HOME="$work/nothing" XDG_CURRENT_DESKTOP= DE= KDE_FULL_SESSION=
        GNOME_DESKTOP_SESSION_ID=)
    printf '%s %s %s\n' "$("${env[@]}" xdg-mime query filetype "$2" 2>&1)" \
        "$("${env[@]}" gio info -a standard::content-type "$2" 2>&1 | sed -n 's/^ *standard::content-type: //p')" \
        "$("${env[@]}" mimetype --brief "$2" 2>&1)"
}

mkdir "$work/models"
cp "$source_dir/assets/demo.3ds" "$work/models/plane.3ds"
cp "$source_dir/assets/demo.3ds" "$work/models/PLANE2.3DS"

database "$work/with" "$ours"
for model in "$work/models/plane.3ds" "$work/models/PLANE2.3DS"; do
    got=$(answers "$work/with" "$model")
    [ "$got" = "image/x-3ds image/x-3ds image/x-3ds" ] ||
        fail "$(basename "$model"): xdg-mime, gio, mimetype answer '$got', not image/x-3ds from all three"
done

# The tie the file resolves is there without it (informative: a later database may drop the ROM's glob).
database "$work/without"
echo "without the package file: $(answers "$work/without" "$work/models/plane.3ds") (xdg-mime, gio, mimetype)"
echo "with it:                  $(answers "$work/with" "$work/models/plane.3ds")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "xdg-mime, gio and mimetype answer image/x-3ds once the package file is installed"
