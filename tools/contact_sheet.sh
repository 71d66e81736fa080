#!/usr/bin/env bash
# Renders a set of real 3DS files headless with --fit and tiles the pictures into one
# labelled image. Usage: tools/contact_sheet.sh [BUILD_DIR] [OUTPUT.png] [CORPUS_DIR] [OPTION...]
# (defaults: build, docs/corpus-sheet.png, ../shared/corpus beside the project); the
# options go to every render (--authored). SHEET=all takes every 3DS file of the corpus
# instead of the chosen few; SHEET=pairs renders each chosen model without and with the
# options, side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
output=$(realpath -m "${2:-$root/docs/corpus-sheet.png}")
corpus=$(realpath -m "${3:-$root/../shared/corpus}")
viewer="$build/3dsview"
options=("${@:4}")

[ -x "$viewer" ] || { echo "contact_sheet: no $viewer (build first)" >&2; exit 1; }
[ -d "$corpus" ] || { echo "contact_sheet: no corpus folder $corpus" >&2; exit 1; }
if ! command -v montage >/dev/null; then
    sudo=$([ "$(id -u)" = 0 ] || echo sudo)
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq imagemagick
fi

models=(
    glscene/Assets/Model/teapot.3ds
    glscene/Examples/AdvDemos/Archipelago/Data/boat.3ds
    glscene/Assets/Model/firtree.3ds
    glscene/Assets/Model/mushroom.3ds
    glscene/Assets/Model/Head256.3ds
    glscene/Assets/Model/fireplace.3DS
    glscene/Assets/Model/BoxedIn.3ds
    glscene/Assets/Model/HighPolyObject.3ds
    glscene/Assets/Model/spiraltorus.3ds
    assimp/test/models-nonbsd/3DS/jeep1.3ds
    assimp/test/models-nonbsd/3DS/mp5_sil.3ds
    assimp/test/models-nonbsd/3DS/mar_rifle.3ds
    assimp/test/models-nonbsd/3DS/pyramob.3DS
    assimp/test/models-nonbsd/3DS/cart_wheel.3DS
    assimp/test/models/3DS/cube_with_diffuse_texture.3DS
    assimp/test/models/3DS/fels.3ds
    vtk-data/Data/iflamigm.3ds
    qt3d-1.x/demos/quick3d/lander/meshes/lintel.3ds
    qt3d-1.x/examples/quick3d/lander/qml/meshes/lunar-lander.3ds
    qt3d-1.x/examples/quick3d/monkeygod/qml/meshes/penguin.3ds
    qt3d-1.x/demos/quick3d/robo_bounce/qml/meshes/roboticBody.3ds
    qt3d-1.x/demos/declarative/meshes/button3d.3ds
    online3dviewer/test/testfiles/3ds/cube_with_materials.3ds
    glscene/Assets/Model/plane.3ds
)
# Models that change most between the classic and the authored pictures.
PAIRS=(
    assimp/test/models-nonbsd/3DS/cart_wheel.3DS
    online3dviewer/test/testfiles/3ds/cube_hierarchy.3ds
    glscene/Assets/Model/mushroom.3ds
    glscene/Assets/Model/ngdchair.3ds
    glscene/Assets/Model/teapot.3ds
    glscene/Assets/Model/lumpy.3ds
    online3dviewer/test/testfiles/3ds/cube_instance_scale_rotation.3ds
    assimp/test/models/3DS/cubes_with_alpha.3DS
)
case "${SHEET:-}" in
all) mapfile -t models < <(cd "$corpus" && find . -iname '*.3ds' | sed 's|^\./||' | sort) ;;
pairs) models=("${PAIRS[@]}") ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tiles=()
# render MODEL LABEL [OPTION...]: one tile
render() {
    local model=$1 label=$2
    local tile="$work/$(printf '%03d' ${#tiles[@]})-$(basename "$model").png"
    # Texture names are tried from the current directory first, as the viewer does.
    (cd "$corpus" && "$viewer" --headless --fit --frames 1 --size 192x192 "${@:3}" --output "$tile" "$model") \
        2>/dev/null || echo "contact_sheet: $model did not render" >&2
    [ -f "$tile" ] && tiles+=(-label "$label" "$tile")
    return 0
}
for model in "${models[@]}"; do
    name=$(basename "$model")
    if [ "${SHEET:-}" = pairs ]; then
        render "$model" "$name" && render "$model" "$name ${options[*]}" "${options[@]}"
    else
        render "$model" "$name" "${options[@]}"
    fi
done
mkdir -p "$(dirname "$output")"
columns=6
[ "${SHEET:-}" = pairs ] && columns=4
montage "${tiles[@]}" -pointsize 11 -geometry +3+3 -tile ${columns}x -background white "PNG8:$output"
echo "contact_sheet: wrote $output"
