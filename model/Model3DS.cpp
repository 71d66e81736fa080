#include "model/Model3DS.h"

Model3DS::Model3DS()
{
    Clear();
    numRenderObjects = 0;
    numTextures = 0;
}

Model3DS::~Model3DS()
{
    // A scene that was loaded but never released still owns its arrays.
    FreeModelArrays();
    nodes.clear();
    nodes.shrink_to_fit();
    materials.clear();
    materials.shrink_to_fit();
    objects.clear();
    objects.shrink_to_fit();
}

void Model3DS::Clear()
{
    objects.clear();
    objects.shrink_to_fit();
    materials.clear();
    materials.shrink_to_fit();
    nodes.clear();
    nodes.shrink_to_fit();
    numObjects = 0;
    numMaterials = 0;
    numNodes = 0;
    endFrame = 0;
    hasCameras = false;
    hasLights = false;
    hasHierarchy = false;
    hasSmoothingGroups = false;
    nodeIndex = NodeIndex{};
    authored = AuthoredScene();
    hasMainChunk = false;
    // The lists are empty: arrays loaded from now on are owned and freed anew.
    arraysFreed = false;
}

void Model3DS::FreeModelArrays()
{
    // Pointers and counts stay as they are; a second call frees nothing twice.
    if (arraysFreed) {
        return;
    }
    arraysFreed = true;
    for (int32_t i = 0; i < numObjects; ++i) {
        ObjectRecord& object = objects[i];
        delete[] object.vertices;
        delete[] object.faces;
        delete[] object.texCoords;
    }
    for (int32_t i = 0; i < numNodes; ++i) {
        ObjectRecord& node = nodes[i];
        delete[] node.positionKeys;
        delete[] node.rotationKeys;
        delete[] node.scaleKeys;
    }
}
