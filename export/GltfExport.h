// Export of the modelled view's scene as glTF 2.0: a .glb, or a .gltf with its .bin
// and its textures beside it. Written with tinygltf; every file whole or not at all.
//
// What is written, and the rules chosen where glTF and 3DS differ:
// - Nodes: one root node turns the file's z-up axes into glTF's y-up ones (-90
//   degrees about x: glTF (x, y, z) = file (x, z, -y)). Under it, each keyframer node
//   is a node with the pose's own translation, rotation and scale; a node's pivot is
//   a child node (translation by minus the pivot) that holds the mesh, so that the
//   pivot is not passed to the node's children. The inverse mesh matrix is baked
//   into the object's mesh (its positions, its normals by the inverse transpose, the
//   winding turned for a mirroring matrix), so that instances share one mesh. An
//   object no node names is a node at its stored place. A camera node carries its
//   look-at frame (roll included) as its own transform, under the root.
// - Meshes: one primitive per material an object's faces use, indexed; normals are
//   the smoothing-group normals the view draws; texture coordinates carry the map's
//   scale, offset and rotation baked in (exact: the transform is affine), a
//   mirrored map becomes a MIRRORED_REPEAT sampler.
// - Materials: metallic 0; base colour the diffuse colour (sRGB bytes made linear)
//   with alpha 1 - transparency, times the texture; roughness (2 / (n + 2))^(1/4)
//   for the view's specular power n = max(1, 128 x shininess), 1 without a
//   highlight; BLEND when transparent or with an opacity map (then the map's
//   brightness is the texture's alpha); doubleSided for two-sided materials;
//   emissive the colour times the self-illumination.
// - Textures: PNG and JPEG files go as they are, other formats are re-encoded to
//   PNG (so is a texture that takes an opacity map); a texture not found or not
//   readable leaves its material's colour, with one line.
// - Animation: one animation whose channels are sampled at every frame from the
//   start frame to the end frame (LINEAR, 30 frames a second from the start frame),
//   so that at every frame the exported track is the pose's; a channel that never
//   changes is left out, and a file without one has no animation. The view shows
//   every node at every frame; a visibility track, once the pose has one, becomes
//   a scale of 0 over the frames it hides the node.
// - Cameras: perspective cameras with the field of view the view uses at the start
//   frame; their motion is in their node's track.
// - Lights: KHR_lights_punctual point and spot lights, the colour with the multiplier
//   as intensity, the outer range as range when attenuated (else none: unbounded),
//   half the hotspot and falloff angles as the cones. An omni light with a keyframer
//   node hangs on it and moves with it; a spotlight stands at its object block's
//   place aimed at its target (its keyframer motion is not carried yet). A light
//   switched off is left out, one whose multiplier is 0 or less too (with a line).
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

struct ExportOptions {
    std::string modelPath;
    std::string outputPath;  // ends in .glb or .gltf
    bool quiet = false;      // no line of what was written
};

// True for a name ending in .glb or .gltf (any letter case) with a file name before it.
bool ExportName(std::string_view name);

// Loads the model, writes the export and prints one line of what it wrote to out.
// Diagnostics are collected (GlobalDiagnostics) for the caller to print. Returns 0,
// or 1 when the model cannot be loaded or a file cannot be written (then nothing is
// left of the export).
int RunExport(const ExportOptions& options, FILE* out = stdout);
