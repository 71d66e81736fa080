#!/usr/bin/env bash
# The program installed into a DESTDIR as a packager installs it: every file in its
# place, the installed program run from the PATH (and finding its window module),
# the thumbnailer's Exec line run with its % fields filled in as a file manager
# fills them, the desktop entry and AppStream metainfo under their validators, the
# bash completion under bash, the man pages under groff, the library renderer's
# usage, and the README's recipe for thumbnails of a whole library run as written.
# usage: install_test.sh BUILD_DIR SOURCE_DIR      (exit 77: skipped)
set -u
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
[ -f "$source_dir/assets/demo.3ds" ] || { echo "no assets/demo.3ds; skipped"; exit 77; }
for tool in desktop-file-validate appstreamcli file; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed; skipped (make test installs it)"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
for file in bin/3dsview bin/3dsview-render-library "$libdir/3dsview/window-sdl.so" share/man/man1/3dsview.1.gz \
    share/man/man1/3dsview-render-library.1.gz share/mime/packages/3dsview.xml \
    share/doc/3dsview/copyright share/doc/3dsview/changelog.gz \
    share/applications/3dsview.desktop share/thumbnailers/3dsview.thumbnailer \
    share/bash-completion/completions/3dsview share/metainfo/io.github.threedsview.viewer.metainfo.xml \
    share/icons/hicolor/48x48/apps/3dsview.png share/icons/hicolor/256x256/apps/3dsview.png; do
    [ -f "$root/usr/$file" ] || fail "not installed: /usr/$file"
done
for size in 48 64 128 256; do
    file "$root/usr/share/icons/hicolor/${size}x$size/apps/3dsview.png" | grep -q "$size x $size, 8-bit/color RGBA" ||
        fail "the ${size}x$size icon is not a $size x $size RGBA PNG"
done

# The installed program from the PATH, with its window module found where it is
# installed (SDL's display-less driver stands in for a display).
export PATH="$root/usr/bin:$PATH"
[ "$(command -v 3dsview)" = "$root/usr/bin/3dsview" ] || fail "3dsview on the PATH is not the installed one"
[ "$(3dsview --version)" = "$("$build/3dsview" --version)" ] || fail "the installed program's version differs"
(cd "$source_dir/assets" && SDL_VIDEODRIVER=dummy 3dsview --frames 2 --output "$work/window.png") \
    >"$work/window.out" 2>&1 || fail "the installed program's window run failed: $(cat "$work/window.out")"
[ -s "$work/window.out" ] && fail "the installed program's window run said: $(cat "$work/window.out")"
[ -f "$work/window.png" ] || fail "the installed program's window run wrote no picture"

# The thumbnailer as a file manager runs it: %s the size, %i the input path, %o the output.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/thumbnailers/3dsview.thumbnailer")
[ "$exec_line" = "3dsview --thumbnail %s %i %o" ] || fail "thumbnailer Exec is '$exec_line'"
grep -qx 'MimeType=image/x-3ds;' "$root/usr/share/thumbnailers/3dsview.thumbnailer" || fail "thumbnailer MimeType"
mkdir "$work/cache" "$work/My Models"
cp "$source_dir"/assets/* "$work/My Models/"
command=${exec_line//%s/128}
command=${command//%i/\'$work/My Models/demo.3ds\'}
command=${command//%o/\'$work/cache/thumb.png\'}
(cd / && sh -c "$command") >"$work/thumb.out" 2>&1 || fail "the thumbnailer failed: $(cat "$work/thumb.out")"
file "$work/cache/thumb.png" | grep -q "128 x 128, 8-bit/color RGBA" || fail "the thumbnail is not 128 x 128 RGBA"
[ "$(ls -A "$work/cache")" = "thumb.png" ] || fail "the thumbnailer left more than its output: $(ls -A "$work/cache")"
printf 'not a model\n' >"$work/My Models/text.3ds"
command=${exec_line//%s/128}
command=${command//%i/\'$work/My Models/text.3ds\'}
command=${command//%o/\'$work/cache/text.png\'}
(cd / && sh -c "$command") >/dev/null 2>&1 && fail "the thumbnailer succeeded on a text file"
[ -e "$work/cache/text.png" ] && fail "the thumbnailer wrote a picture of a text file"

# The desktop entry and the metainfo, checked by their validators.
desktop=$root/usr/share/applications/3dsview.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=3dsview %f' "$desktop" || fail "desktop Exec"
grep -qx 'MimeType=image/x-3ds;' "$desktop" || fail "desktop MimeType"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.threedsview.viewer.metainfo.xml" ||
    fail "appstreamcli validate"
# The MIME type is the system's own (shared-mime-info): the install adds a glob's
# weight to it (tests/scripts/mime_test.sh) and leaves the database to the system.
[ "$(cd "$root/usr/share/mime" && find . -type f)" = ./packages/3dsview.xml ] ||
    fail "the install writes MIME files beside its package file: $(cd "$root/usr/share/mime" && find . -type f)"
grep -c '<mime-type ' "$root/usr/share/mime/packages/3dsview.xml" | grep -qx 1 || fail "the MIME file holds more than one type"
"$root/usr/bin/3dsview-render-library" --help | grep -q '^usage: 3dsview-render-library' ||
    fail "the installed library renderer gives no usage"

# Bash completion: registered when sourced; options, .3ds models in any letter
# case, .png names for the options that write one.
mkdir "$work/completion"
touch "$work/completion/"{a.3ds,B.3DS,c.3Ds,d.png,e.txt}
cat >"$work/complete.sh" <<EOF
source '$root/usr/share/bash-completion/completions/3dsview'
complete -p 3dsview
c() { COMP_WORDS=("\$@"); COMP_CWORD=\$((\$# - 1)); COMPREPLY=(); _3dsview; printf '%s\n' "\${COMPREPLY[@]}" | sort | tr '\n' ' '; echo; }
cd '$work/completion'
c 3dsview --thumb
c 3dsview ""
c 3dsview --output ""
c 3dsview --thumbnail 256 a.3ds ""
c 3dsview --frames 3 --h
EOF
bash "$work/complete.sh" >"$work/complete.out" 2>&1
expected='complete -F _3dsview 3dsview
--thumbnail 
B.3DS a.3ds c.3Ds 
d.png 
d.png 
--headless --help '
[ "$(cat "$work/complete.out")" = "$expected" ] ||
    fail "completion gave:"$'\n'"$(cat "$work/complete.out")"$'\n'"expected:"$'\n'"$expected"

# The man pages: gzipped, no warnings from groff, and they render.
if command -v groff >/dev/null; then
    for page in 3dsview 3dsview-render-library; do
        warnings=$(gzip -dc "$root/usr/share/man/man1/$page.1.gz" | groff -man -ww -z 2>&1)
        [ -z "$warnings" ] || fail "groff warns about the man page $page.1: $warnings"
    done
fi

# The README's recipe for a whole library, run as written (build/3dsview being the
# build's program): every model gets its thumbnail under thumbs/, the models' folder
# is left as it was, and nothing else is left.
recipe=$(awk '/^```sh/ { block = ""; inside = 1; next }
              /^```/ { if (inside && block ~ /xargs -0/) print block; inside = 0; next }
              inside { block = block $0 "\n" }' "$source_dir/README.md")
if [ -z "$recipe" ]; then
    fail "the README has no xargs recipe"
else
    mkdir -p "$work/readme/models/sub dir" "$work/readme/build"
    ln -s "$build/3dsview" "$work/readme/build/3dsview"
    for name in one.3ds TWO.3DS "sub dir/three.3Ds"; do cp "$source_dir/assets/demo.3ds" "$work/readme/models/$name"; done
    cp "$source_dir"/assets/*.{bmp,dds,jpg,png,tga} "$work/readme/models/sub dir/" 2>/dev/null
    models_before=$(cd "$work/readme/models" && find . | LC_ALL=C sort)
    (cd "$work/readme" && bash -e -c "$recipe") >"$work/recipe.out" 2>&1 || fail "the README recipe failed: $(cat "$work/recipe.out")"
    for picture in one.png TWO.png "sub dir/three.png"; do
        file "$work/readme/thumbs/models/$picture" | grep -q "PNG image data" || fail "the README recipe made no $picture"
    done
    [ "$(cd "$work/readme/models" && find . | LC_ALL=C sort)" = "$models_before" ] ||
        fail "the README recipe wrote into the models' folder"
    leftovers=$(find "$work/readme" -name '.*' -o -name '*.tmp')
    [ -z "$leftovers" ] || fail "the README recipe left $leftovers"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "installed into a DESTDIR: program, module, man page, desktop entry, thumbnailer, metainfo, completion, icons"
