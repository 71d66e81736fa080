// What the picture shows besides the view's own drawing: the faces, their edges or
// both (W), the posed model's bounding box (B), a ground grid with the file's axes
// (G), the background colour, and a turntable that turns the view a full circle.
// Untouched (the defaults), a frame is the view's own, call for call.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "anim/Fit.h"
#include "app/CameraControl.h"
#include "d3d8/D3D8.h"

enum class FaceMode { Faces, FacesAndEdges, Edges };

struct DisplayToggles {
    FaceMode faces = FaceMode::Faces;
    bool bounds = false;
    bool grid = false;
    std::optional<D3DCOLOR> background;  // --background; unset: the view's own
    int turntableFrames = 0;             // --turntable N; 0: none
    int framesDrawn = 0;                 // frames drawn so far (the turntable's position)
    CameraControl turntableStart;        // the view as the first frame had it
    float turntableAngle = 0.0f;         // radians the frame being drawn turns the model by
};

// The background every frame is cleared to.
inline constexpr D3DCOLOR DEFAULT_BACKGROUND = 0xFFC8C800;

// The mode after mode: faces, faces and edges, edges, and again.
FaceMode NextFaceMode(FaceMode mode);
// "R,G,B" with each 0 to 1, or "#rrggbb"; false for anything else.
bool ParseBackground(const std::string& text, D3DCOLOR* colour);
// Black on a light background, white on a dark one.
D3DCOLOR EdgeColour(D3DCOLOR background);

// RenderFrame's scene: the view drawn as the toggles say, then the box and the grid.
void RenderDisplayed();
// The turntable's turn of the model about the vertical axis through centre (in the
// space its drawings' worlds put it in), for the views that turn the model rather
// than the camera (those that tilt it towards the camera); the identity without one.
Matrix4 TurntableSpin(const Vec3& centre);
// The colour RenderFrame clears to.
D3DCOLOR BackgroundColour();

// The posed model's box at the frame drawn, in the space its drawings' worlds put
// it in (the classic render objects', the authored view's viewer axes), and what
// follows those worlds on the way to the picture (the fit, the modelled view's turn).
struct DrawnExtent {
    SceneBounds bounds;
    // The file's x, y and z axes in that space (unit length); its y is up.
    Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Matrix4 placement = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
};

// The lines of the box's twelve edges and of the grid (with its three axes), as
// pairs of points with a colour, for drawing as a line list. Pure, for tests.
struct ColouredLine {
    Vec3 a, b;
    D3DCOLOR colour;
};
void BoxLines(const SceneBounds& bounds, D3DCOLOR colour, std::vector<ColouredLine>* lines);
void GridLines(const DrawnExtent& extent, D3DCOLOR colour, std::vector<ColouredLine>* lines);

struct Options;
// The toggles, background and turntable the command line chose.
void ApplyDisplayOptions(const Options& options);

// Keys: W, B, G.
void CycleFaceMode();
void ToggleBounds();
void ToggleGrid();
