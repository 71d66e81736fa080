#include "app/Info.h"

#include "model/Model3DS.h"
#include "platform/Diagnostics.h"

int RunInfo(const InfoOptions& options, FILE* out)
{
    Model3DS model;
    const bool loaded = model.Load(options.modelPath.c_str());
    PrintDiagnostics(stderr);
    if (!loaded) {
        return 1;
    }
    std::fprintf(out, "%s: %d objects, %d materials, %d nodes\n", options.modelPath.c_str(),
                 model.numObjects, model.numMaterials, model.numNodes);
    model.FreeModelArrays();
    return 0;
}
