// The chunk walk: dispatch at every depth, skipping, and how damaged or lying
// files end the walk while it stays in step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "model/Model3DS.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/ModelChecks.h"
#include "tests/support/Streams.h"

using namespace b3ds;
using modelcheck::CheckInvariants;

namespace {

class ReaderWalk : public ::testing::Test {
protected:
    DiagnosticsScope diagnostics_;
};

Bytes Mat(const std::string& name) { return Ck(0xAFFF, {Ck(0xA000, {Str(name)})}); }

std::string JoinWarnings(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

TEST_F(ReaderWalk, RootOfLengthSixReadsNothing)
{
    Model3DS model;
    EXPECT_TRUE(LoadBytes(model, Ck(0x4D4D)));
    EXPECT_EQ(Describe(model), "objects[] materials[] nodes[] end 0");
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// The walk reads a file whatever its first chunk is; one that is not the main
// chunk gets one line and is marked as no 3DS model.
TEST_F(ReaderWalk, RootIdIsReadWhateverItIsAndNamedWhenNotMain)
{
    for (uint16_t rootId : {0x4D4D, 0x1234, 0x3D3D, 0x0000}) {
        SCOPED_TRACE(rootId);
        Model3DS model;
        EXPECT_TRUE(LoadBytes(model, Ck(rootId, {Mat("M")})));
        EXPECT_EQ(Describe(model), "objects[] materials[M 0,0,0 -] nodes[] end 0") << std::hex << rootId;
        EXPECT_EQ(model.hasMainChunk, rootId == 0x4D4D);
        const std::vector<std::string> warnings = diagnostics_.Take();
        if (rootId == 0x4D4D) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], Format("test.3ds: chunk 0x%04X at offset 0: the first chunk is not the main chunk; "
                                          "it does not look like a 3DS file (they start with chunk 0x4D4D)",
                                          rootId));
        }
    }
    for (const Bytes& file : {Bytes{}, Bytes{0x4D, 0x4D, 0x10}}) {
        Model3DS model;
        EXPECT_TRUE(LoadBytes(model, file));
        EXPECT_FALSE(model.hasMainChunk);
        EXPECT_EQ(diagnostics_.Take().size(), 1u);
    }
}

// Containers are descended into whatever their parent is.
TEST_F(ReaderWalk, ContainersAreDescendedAtAnyDepth)
{
    struct Case {
        uint16_t container;
        const char* expected;
    };
    const Case cases[] = {
        {0x3D3D, "objects[] materials[M 0,0,0 -] nodes[] end 0"},
        {0x4100, "objects[] materials[M 0,0,0 -] nodes[] end 0"},
        {0xA200, "objects[] materials[M 0,0,0 -] nodes[] end 0"},
        {0xB000, "objects[] materials[M 0,0,0 -] nodes[] end 0"},
        {0xAFFF, "objects[] materials[ 0,0,0 - M 0,0,0 -] nodes[] end 0"},
        {0xB002, "objects[] materials[M 0,0,0 -] nodes[ 0p 0r 0s] end 0"},
    };
    for (const Case& c : cases) {
        Model3DS model;
        // Two levels down, below a keyframer section, which is not where materials belong.
        EXPECT_TRUE(LoadBytes(model, Ck(0x4D4D, {Ck(0xB000, {Ck(c.container, {Mat("M")})})})));
        EXPECT_EQ(Describe(model), c.expected) << std::hex << c.container;
    }
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// Ids the table does not list are skipped whole, children included, and the walk
// resumes with the next sibling.
TEST_F(ReaderWalk, UnlistedIdsAreSkippedWhole)
{
    const uint16_t ids[] = {0x0002, 0x4D4D, 0x4600, 0x4700, 0x4150, 0x4160, 0xA100, 0xA204,
                            0xA210, 0xA220, 0xB001, 0xB003, 0xB007, 0xB009, 0xB030, 0xFFFF};
    for (uint16_t id : ids) {
        Model3DS model;
        const Bytes file = MeshFile({Ck(id, {Mat("Hidden"), Ck(0x4000, {Str("Hidden")})}), Mat("Seen")});
        EXPECT_TRUE(LoadBytes(model, file));
        EXPECT_EQ(Describe(model), "objects[] materials[Seen 0,0,0 -] nodes[] end 0") << std::hex << id;
    }
    EXPECT_TRUE(diagnostics_.Take().empty());
}

TEST_F(ReaderWalk, EmptyContainersStillAddTheirRecords)
{
    Model3DS model;
    const Bytes file = Ck(0x4D4D, {Ck(0x3D3D), Ck(0xAFFF), Ck(0xB000, {Ck(0xB002)}), Ck(0x4000, {Str("")})});
    EXPECT_TRUE(LoadBytes(model, file));
    EXPECT_EQ(Describe(model), "objects[ 0v 0f -t] materials[ 0,0,0 -] nodes[ 0p 0r 0s] end 0");
    EXPECT_EQ(model.objects[0].vertices, nullptr);
    EXPECT_EQ(model.nodes[0].positionKeys, nullptr);
    EXPECT_TRUE(diagnostics_.Take().empty());
}

TEST_F(ReaderWalk, RecordsStandInFileOrder)
{
    Model3DS model;
    const Bytes file = Ck(0x4D4D, {Ck(0x4000, {Str("A")}), Mat("m1"), Ck(0x3D3D, {Ck(0x4000, {Str("B")}), Mat("m2")}),
                                   Ck(0xB000, {Ck(0xB002, {Ck(0xB010, {Str("n1"), U16(0), U16(0), U16(0xFFFF)})}),
                                               Ck(0xB002, {Ck(0xB010, {Str("n2"), U16(0), U16(0), U16(0xFFFF)})})}),
                                   Ck(0x4000, {Str("C")})});
    EXPECT_TRUE(LoadBytes(model, file));
    EXPECT_EQ(Describe(model), "objects[A 0v 0f -t B 0v 0f -t C 0v 0f -t] materials[m1 0,0,0 - m2 0,0,0 -] nodes[n1 0p "
                               "0r 0s n2 0p 0r 0s] end 0");
    EXPECT_TRUE(diagnostics_.Take().empty());
}

TEST_F(ReaderWalk, ReadStringConsumesWholeStringsAndStoresUpTo255)
{
    struct Case {
        size_t length;
        size_t stored;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {99, 99}, {100, 100}, {150, 150}, {255, 255}, {256, 255}, {400, 255}};
    for (const Case& c : cases) {
        FILE* stream = std::tmpfile();
        const Bytes bytes = Cat({Str(std::string(c.length, 'n')), Text("next")});
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::rewind(stream);
        Model3DS model;
        model.file = stream;
        model.reader.limit = bytes.size();
        char name[256];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(model.ReadString(name), int32_t(c.length + 1)) << c.length;
        EXPECT_EQ(std::string(name), std::string(c.stored, 'n')) << c.length;
        EXPECT_EQ(std::fgetc(stream), 'n') << "the zero byte is consumed and nothing after it";
        model.file = nullptr;
        std::fclose(stream);
    }
}

TEST_F(ReaderWalk, LongNamesKeepTheWalkInStep)
{
    Model3DS model;
    const Bytes file = MeshFile({Mat(std::string(150, 'a')), Mat(std::string(300, 'b')), Mat("after")});
    EXPECT_TRUE(LoadBytes(model, file));
    ASSERT_EQ(model.numMaterials, 3);
    EXPECT_EQ(std::string(model.materials[0].name), std::string(150, 'a'));
    EXPECT_EQ(std::string(model.materials[1].name), std::string(255, 'b'));
    EXPECT_STREQ(model.materials[2].name, "after");
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("a name of 300 characters is stored as its first 255"), std::string::npos);
}

// Damaged and lying files: what is read, and the one diagnostic that says why.
struct DamagedCase {
    const char* what;
    Bytes file;
    const char* expected;  // Describe() of the result
    const char* warning;   // a piece of the diagnostic; "" for none
};

std::vector<DamagedCase> DamagedCases()
{
    return {
        {"root longer than the file", Cat({CkWithLength(0x4D4D, 1000, {Mat("M")})}),
         "objects[] materials[M 0,0,0 -] nodes[] end 0", "file ends"},
        {"root of 2 GiB", Cat({CkWithLength(0x4D4D, 0x80000000u, {Mat("M")})}),
         "objects[] materials[M 0,0,0 -] nodes[] end 0", "file ends"},
        {"child longer than the file",
         CkWithLength(0x4D4D, 0xFFFFFFFFu, {Mat("M"), CkWithLength(0xAFFF, 1000, {Ck(0xA000, {Str("N")})})}),
         "objects[] materials[M 0,0,0 - N 0,0,0 -] nodes[] end 0", "file ends"},
        {"file ends inside a header", Cat({CkWithLength(0x4D4D, 40, {Mat("M"), U16(0xAFFF)})}),
         "objects[] materials[M 0,0,0 -] nodes[] end 0", "file ends"},
        {"file ends inside a vertex list",
         Cat({CkWithLength(
             0x4D4D, 100,
             {CkWithLength(0x4000, 90,
                           {Str("O"), CkWithLength(0x4110, 44, {U16(3), F32(1), F32(2), F32(3), F32(4)})})})}),
         "objects[O 1v 0f -t] materials[] nodes[] end 0", "file ends"},
        {"child of length 0 ends its parent", MeshFile({Mat("M"), CkWithLength(0xAFFF, 0), Mat("lost")}),
         "objects[] materials[M 0,0,0 -] nodes[] end 0", "declares length 0, below its 6-byte header"},
        {"child of length 5 ends its parent",
         Ck(0x4D4D, {Ck(0x3D3D, {CkWithLength(0x0001, 5), Mat("lost")}), Mat("M")}),
         "objects[] materials[M 0,0,0 -] nodes[] end 0", "declares length 5"},
        {"child beyond its parent is cut to the parent",
         Ck(0x4D4D, {Ck(0x3D3D, {Ck(0xAFFF, {CkWithLength(0xA000, 200, {Str("M")})})}), Mat("N")}),
         "objects[] materials[M 0,0,0 - N 0,0,0 -] nodes[] end 0", "beyond its parent's end"},
        {"payload longer than its fields", MeshFile({Ck(0xAFFF, {Ck(0xA000, {Str("M"), Mat("fake")})}), Mat("N")}),
         "objects[] materials[M 0,0,0 - N 0,0,0 -] nodes[] end 0", "bytes after its fields are skipped"},
        {"stray bytes after the last child", MeshFile({Mat("M"), Text("abc")}),
         "objects[] materials[M 0,0,0 -] nodes[] end 0", "3 bytes after its last child"},
        {"root shorter than its header", Cat({CkWithLength(0x4D4D, 2, {Mat("M")})}),
         "objects[] materials[] nodes[] end 0", "declares length 2"},
        {"empty file", Bytes{}, "objects[] materials[] nodes[] end 0", "the file is empty"},
        {"file shorter than a header", Bytes{0x4D, 0x4D, 0x10}, "objects[] materials[] nodes[] end 0",
         "too short for a chunk header"},
        {"frame range too short", KeyframerFile({Ck(0xB008, {U32(0)})}), "objects[] materials[] nodes[] end 0",
         "too few for its fields"},
        {"unterminated name", MeshFile({Ck(0xAFFF, {Ck(0xA000, {Text("abc")})}), Mat("N")}),
         "objects[] materials[abc 0,0,0 - N 0,0,0 -] nodes[] end 0", "without a zero byte"},
        // The rest of the second face happens to look like an object block header: it
        // is one face, and no object is made of the broken face's bytes.
        {"file ends inside the second face",
         [] {
             Bytes file = MeshFile(
                 {Ck(0x4000,
                     {Str("O"),
                      Ck(0x4100,
                         {Ck(0x4110, {U16(3), F32(0), F32(0), F32(0), F32(1), F32(0), F32(0), F32(0), F32(1), F32(0)}),
                          Ck(0x4120, {U16(2), U16(0), U16(1), U16(2), U16(0), U16(0x4000), U32(6), U16(0)})})})});
             file.resize(file.size() - 2);
             return file;
         }(),
         "objects[O 3v 1f -t] materials[] nodes[] end 0", "file ends"},
    };
}

// Each file from a seekable file, then through a stream that cannot seek, one byte
// per read and then as many as stdio asks for: the same records every time.
TEST_F(ReaderWalk, DamagedFilesEndTheWalkInStepWithOrWithoutSeeking)
{
    for (const DamagedCase& c : DamagedCases()) {
        SCOPED_TRACE(c.what);
        {
            Model3DS model;
            EXPECT_TRUE(LoadBytes(model, c.file));
            EXPECT_EQ(Describe(model), c.expected);
            EXPECT_EQ(CheckInvariants(model), "");
            const auto warnings = diagnostics_.Take();
            ASSERT_EQ(warnings.size(), 1u) << JoinWarnings(warnings);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
            EXPECT_EQ(warnings[0].rfind("test.3ds: ", 0), 0u) << warnings[0];
        }
        for (const teststream::UnseekableOptions options :
             {teststream::UnseekableOptions{.step = 1, .buffer = 1}, teststream::UnseekableOptions{}}) {
            SCOPED_TRACE("without seeking, " + std::to_string(options.step) + " bytes a read");
            Model3DS model;
            EXPECT_TRUE(LoadBytesUnseekable(model, c.file, options));
            EXPECT_EQ(Describe(model), c.expected);
            EXPECT_EQ(CheckInvariants(model), "");
            const std::string warnings = JoinWarnings(diagnostics_.Take());
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
        }
    }
}

TEST_F(ReaderWalk, DiagnosticNamesFileChunkAndOffset)
{
    Model3DS model;
    // Root at 0, 0x3D3D at 6, the material block at 12, its name chunk at 18.
    const Bytes file = MeshFile({Ck(0xAFFF, {CkWithLength(0xA000, 200, {Str("M")})})});
    EXPECT_TRUE(LoadBytes(model, file, "model.3ds"));
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("model.3ds: chunk 0xA000 at offset 18: declares 200 bytes", 0), 0u) << warnings[0];
}

TEST_F(ReaderWalk, RepeatedProblemsFoldIntoOneLine)
{
    Model3DS model;
    const Bytes lying = Ck(0xAFFF, {CkWithLength(0xA000, 100, {Str("M")})});
    EXPECT_TRUE(LoadBytes(model, MeshFile({lying, lying, lying})));
    EXPECT_EQ(model.numMaterials, 3);
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("(3 times)"), std::string::npos) << warnings[0];
}

TEST_F(ReaderWalk, NestingDeeperThanTheCapIsSkipped)
{
    Bytes nested = Mat("deep");
    for (int i = 0; i < 200; ++i) {
        nested = Ck(0x3D3D, {nested});
    }
    Model3DS model;
    EXPECT_TRUE(LoadBytes(model, Ck(0x4D4D, {nested, Mat("shallow")})));
    EXPECT_EQ(Describe(model), "objects[] materials[shallow 0,0,0 -] nodes[] end 0");
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("deeper than 64 levels"), std::string::npos) << warnings[0];
}

TEST_F(ReaderWalk, MissingFileFailsWithOneLine)
{
    Model3DS model;
    EXPECT_FALSE(model.Load("no-such-dir/demo.3ds"));
    EXPECT_EQ(Describe(model), "objects[] materials[] nodes[] end 0");
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "cannot open 'no-such-dir/demo.3ds': No such file or directory");
}

// Only a regular file is a model: the others give one line at once, never waiting
// for a writer (a FIFO) nor reading an endless device.
TEST_F(ReaderWalk, WhatIsNotARegularFileIsNotAModel)
{
    const std::string fifo =
        (std::filesystem::temp_directory_path() / ("reader_walk_fifo_" + std::to_string(getpid()))).string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {".", "cannot open '.': it is a directory, not a model file"},
        {fifo, "cannot open '" + fifo + "': it is a FIFO, not a model file"},
        {"/dev/urandom", "cannot open '/dev/urandom': it is a character device, not a model file"},
        {"/dev/null", "cannot open '/dev/null': it is a character device, not a model file"},
        {"no-such-model.3ds", "cannot open 'no-such-model.3ds': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Model3DS model;
        EXPECT_FALSE(model.Load(c.path.c_str()));
        EXPECT_EQ(diagnostics_.Take(), std::vector<std::string>{c.line});
    }
    std::filesystem::remove(fifo);
}

TEST_F(ReaderWalk, ReadErrorFailsTheLoad)
{
    const Bytes file = MeshFile({Mat("M")});
    teststream::UnseekableStream stream(file, {.failAt = 0});
    ASSERT_NE(stream.get(), nullptr);
    Model3DS model;
    EXPECT_FALSE(model.LoadStream(stream.get(), "broken.3ds"));
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "broken.3ds: read error at offset 0: Input/output error");
}

TEST_F(ReaderWalk, LoadReadsAFileByPath)
{
    const std::string path = WriteFile(MeshFile({Mat("M")}), "walk-load.3ds");
    Model3DS model;
    EXPECT_TRUE(model.Load(path.c_str()));
    EXPECT_EQ(Describe(model), "objects[] materials[M 0,0,0 -] nodes[] end 0");
    EXPECT_EQ(model.file, nullptr);
    EXPECT_TRUE(diagnostics_.Take().empty());
}

}  // namespace
