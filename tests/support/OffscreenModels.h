// A fixture for tests that load small model files onto the program's off-screen
// device in a folder of their own and count the diagnostic lines they give.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/App.h"
#include "model/Model3DS.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/SceneFiles.h"

class OffscreenModels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateOffscreenDevice(32, 32, D3DFMT_X8R8G8B8, &g_device), D3D_OK); }
    void TearDown() override
    {
        g_device->Release();
        g_device = nullptr;
    }

    // Writes file as model.3ds and creates the model on the device with the given
    // texture memory; the diagnostics of the load are cleared.
    void Load(Model3DS& model, const b3ds::Bytes& file, uint64_t textureMemory = DEFAULT_TEXTURE_MEMORY)
    {
        scenefiles::Write("model.3ds", file);
        model.textureMemory = textureMemory;
        ASSERT_TRUE(model.Create(&g_device, "model.3ds"));
        diagnostics.Clear();
    }

    // The diagnostic lines that hold text.
    size_t LinesWith(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : diagnostics.Lines()) count += line.find(text) != std::string::npos;
        return count;
    }

    scenefiles::InTestFolder folder;
    DiagnosticsScope diagnostics;
};
