// The 3DS reader's cursor: where the walk stands in the file and what it is reading.
// One value, which a load starts afresh (Model3DS::LoadStream); nothing in it outlives
// the load.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct AuthoredMap;
struct AuthoredMaterial;

struct ReaderState {
    uint64_t fileSize = 0;            // bytes in the file (0 when unknown)
    uint64_t streamStart = 0;         // stream position of the file's first byte
    bool sizeKnown = false;           // fileSize is valid and the stream can seek
    uint64_t position = 0;            // bytes consumed so far
    uint64_t limit = 0;               // no read goes past this position (end of the chunk being read)
    int depth = 0;                    // nesting depth of the walk
    bool endOfFile = false;           // a read came back short: the file has ended (or failed)
    bool readFailed = false;          // the stream reported an error
    bool outOfMemory = false;         // memory ran out: the walk stopped there
    bool stringCut = false;           // the last ReadString stored only the first 255 characters
    bool stringUnterminated = false;  // the last ReadString met its chunk's end or the file's end
    // Inside chunks read for the authored view alone (above 0): their diagnostics go to
    // AuthoredScene::quietReports, and they add nothing to the classic records.
    int authoredOnlyDepth = 0;
    int32_t authoredNode = -1;  // the authored node being read, -1 outside nodes
    // The map being read, by its material's index and field (-1 and null outside
    // maps): a material block nested in the map may move the materials.
    int32_t authoredMapMaterial = -1;
    AuthoredMap AuthoredMaterial::*authoredMapField = nullptr;
    // The light being read, by its object's index (-1 outside lights), and whether the
    // ambient light is: the colour chunks inside them fill it.
    int32_t authoredLight = -1;
    bool readingAmbient = false;
    // Material indices by name, ascending, so that a face group finds the highest match
    // at once; kept as materials are added and named.
    std::unordered_map<std::string, std::vector<int32_t>> materialsByName;
};
