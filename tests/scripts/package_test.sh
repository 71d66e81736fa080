#!/usr/bin/env bash
# The Debian package of the build, made by CPack as `make package` makes it: its
# control fields (dependencies from dpkg-shlibdeps), its files, the program
# extracted from it run (finding its window module in the extracted tree), and
# apt-get's dry run of installing it.
# usage: package_test.sh BUILD_DIR SOURCE_DIR      (exit 77: skipped)
set -u
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed; skipped (make test installs it)"; exit 77; }
done
[ -f "$source_dir/assets/demo.3ds" ] || { echo "no assets/demo.3ds; skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
version=$("$build/3dsview" --version | cut -d' ' -f2)
deb=$work/out/3dsview_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $deb"; ls "$work/out"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = 3dsview ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not the program's $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libpng16-16 libjpeg62-turbo libdeflate0 libsdl2-2.0-0; do
    [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] ||
        fail "Depends lacks $library: $depends"
done

dpkg-deb -c "$deb" >"$work/contents"
for path in usr/bin/3dsview usr/share/man/man1/3dsview.1 usr/share/applications/3dsview.desktop \
    usr/share/thumbnailers/3dsview.thumbnailer usr/share/bash-completion/completions/3dsview \
    usr/share/metainfo/io.github.threedsview.viewer.metainfo.xml usr/share/icons/hicolor/256x256/apps/3dsview.png; do
    grep -q " \./$path\$" "$work/contents" || fail "the package lacks /$path"
done
grep -q '/3dsview/window-sdl\.so$' "$work/contents" || fail "the package lacks the window module"
grep -q 'root/root' "$work/contents" || fail "the package's files are not root's"

dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/3dsview
file "$program" | grep -q 'stripped' && ! file "$program" | grep -q 'not stripped' || fail "the program is not stripped"
[ "$("$program" --version)" = "3dsview $version" ] || fail "the extracted program's version"
(cd "$source_dir/assets" && "$program" --thumbnail 64 demo.3ds "$work/thumb.png") || fail "the extracted program's thumbnail"
file "$work/thumb.png" | grep -q "64 x 64, 8-bit/color RGBA" || fail "the thumbnail is not 64 x 64 RGBA"
(cd "$source_dir/assets" && SDL_VIDEODRIVER=dummy "$program" --frames 2 --output "$work/window.png") \
    >"$work/window.out" 2>&1 || fail "the extracted program's window run failed: $(cat "$work/window.out")"
[ -s "$work/window.out" ] && fail "the extracted program did not find its window module: $(cat "$work/window.out")"

# apt-get resolves the package's dependencies on this system without installing it.
if command -v apt-get >/dev/null; then
    apt-get install -s "$deb" >"$work/apt.log" 2>&1 || fail "apt-get cannot install the package: $(tail -5 "$work/apt.log")"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $depends"
