#include "model/Model3DS.h"

// Placeholder until the reader lands.
bool Model3DS::Load(const char*)
{
    return false;
}
