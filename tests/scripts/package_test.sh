#!/usr/bin/env bash
# The Debian package of the build, made by CPack as `make package` makes it: its
# control fields (dependencies from dpkg-shlibdeps), its files, lintian's word on
# it, the program extracted from it run (finding its window module in the
# extracted tree), and apt-get's dry run of installing it.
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
for path in usr/bin/3dsview usr/bin/3dsview-render-library usr/share/man/man1/3dsview.1.gz \
    usr/share/man/man1/3dsview-render-library.1.gz usr/share/doc/3dsview/copyright usr/share/doc/3dsview/changelog.gz \
    usr/share/mime/packages/3dsview.xml usr/share/applications/3dsview.desktop \
    usr/share/thumbnailers/3dsview.thumbnailer usr/share/bash-completion/completions/3dsview \
    usr/share/metainfo/io.github.threedsview.viewer.metainfo.xml usr/share/icons/hicolor/256x256/apps/3dsview.png; do
    grep -q " \./$path\$" "$work/contents" || fail "the package lacks /$path"
done
grep -q '/3dsview/window-sdl\.so$' "$work/contents" || fail "the package lacks the window module"
grep -q 'root/root' "$work/contents" || fail "the package's files are not root's"

for field in Maintainer Homepage; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done
[[ $(dpkg-deb -f "$deb" Maintainer) == *'<'*@*'>' ]] || fail "the Maintainer has no address"

# lintian at its default level (errors and warnings), its informational tags shown.
# This build's package differs from `make package`'s in two ways that lintian sees,
# whose tags are set aside here (make package runs lintian on its own with none):
# a build that is not a hardened Release one, and a library folder that is not the
# multiarch one of a /usr build (CPack then calls ldconfig for the window module).
if command -v lintian >/dev/null; then
    suppressed=()
    grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" &&
        ! grep -q '^VIEWER_HARDEN:BOOL=OFF$' "$build/CMakeCache.txt" ||
        suppressed+=(hardening-no-bindnow hardening-no-fortify-functions binary-has-unneeded-section)
    grep -q "^CMAKE_INSTALL_LIBDIR:PATH=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)\$" \
        "$build/CMakeCache.txt" || suppressed+=(maintscript-calls-ldconfig)
    tags=$(IFS=,; echo "${suppressed[*]}")
    lintian -I --fail-on error,warning ${tags:+--suppress-tags "$tags"} "$deb" >"$work/lintian.log" 2>&1 ||
        fail "lintian: $(grep -v 'root privileges' "$work/lintian.log")"
    echo "lintian${tags:+ (setting aside $tags)}: $(grep -vc 'root privileges' "$work/lintian.log") tags"
    grep -v 'root privileges' "$work/lintian.log"
fi

dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/3dsview
file "$program" | grep -q 'stripped' && ! file "$program" | grep -q 'not stripped' || fail "the program is not stripped"
[ "$("$program" --version)" = "3dsview $version" ] || fail "the extracted program's version"
gzip -dc "$work/root/usr/share/doc/3dsview/changelog.gz" | head -1 | grep -q "^3dsview ($version) " ||
    fail "the changelog's first entry is not $version: $(gzip -dc "$work/root/usr/share/doc/3dsview/changelog.gz" | head -1)"
head -1 "$work/root/usr/share/doc/3dsview/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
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
