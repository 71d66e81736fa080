// Mesh and material chunks: each handler's conversions, face material groups,
// and what happens to counts and indices that do not fit.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "model/Model3DS.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/ModelChecks.h"

using namespace b3ds;
using modelcheck::CheckInvariants;

namespace {

// Builds small 3DS files in memory, loads them through LoadBytes and checks the resulting records,
// either field by field or through the one-line text of Describe. The helpers below nest into each
// other: Group goes into Faces, Faces into Object, and Object and Mat into MeshFile. Cases that
// need a wrong count or an unusual layout spell out the chunk with Ck instead, because the helpers
// write counts that match their content. Each test also drains the diagnostics or leaves them
// unused, and where a loop checks warnings it takes them once per case, so that they belong to
// that case.
class ReaderGeometry : public ::testing::Test {
protected:
    DiagnosticsScope diagnostics_;
};

// A material with a name and nothing else. Its index in the model is its position among the
// material blocks, which is what the face material tests compare against.
Bytes Mat(const std::string& name) { return Ck(0xAFFF, {Ck(0xA000, {Str(name)})}); }

// Wraps the children in a mesh chunk in every case, so an object without a mesh has to be built by
// hand.
Bytes Object(const std::string& name, std::initializer_list<Bytes> meshChildren)
{
    return Ck(0x4000, {Str(name), Ck(0x4100, meshChildren)});
}

// A face list of n faces (0,1,2), flags 7, with the given children after the faces.
Bytes Faces(uint16_t n, std::initializer_list<Bytes> children = {})
{
    // Each face is four 16-bit words, 8 bytes, so Faces(3) puts 2 + 24 bytes before the first
    // child. The children must start right after the last counted face, since that is where the
    // reader looks for them.
    return Ck(0x4120, {U16(n), Repeat(Cat({U16(0), U16(1), U16(2), U16(7)}), n), Cat(children)});
}

// The count is taken from the list, so it is always true to the content; the test of a cut count
// writes its own chunk.
Bytes Group(const std::string& material, std::initializer_list<uint16_t> faces)
{
    Bytes indices;
    for (uint16_t f : faces) {
        indices = Cat({indices, U16(f)});
    }
    return Ck(0x4130, {Str(material), U16(uint16_t(faces.size())), indices});
}

// With numFaces 0 the loop never touches the faces pointer, so an object without a face list gives
// an empty vector.
std::vector<int32_t> FaceMaterials(const ObjectRecord& object)
{
    std::vector<int32_t> materials;
    for (int32_t i = 0; i < object.numFaces; ++i) {
        materials.push_back(object.faces[i].material);
    }
    return materials;
}

// Compares floats by representation, because -0.0f == 0.0f would hide a lost sign.
uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

TEST_F(ReaderGeometry, VerticesExchangeSecondAndThirdCoordinates)
{
    Model3DS model;
    // The second vertex is stored as -0, 1e30, -7.5 and must come back as x -0, y -7.5, z 1e30: a
    // plain exchange, with no sign change and no rounding.
    const Bytes file =
        MeshFile({Object("Box", {Ck(0x4110, {U16(2), F32(1), F32(2), F32(3), F32(-0.0f), F32(1e30f), F32(-7.5f)})})});
    ASSERT_TRUE(LoadBytes(model, file));
    ASSERT_EQ(model.numObjects, 1);
    const ObjectRecord& box = model.objects[0];
    EXPECT_STREQ(box.name, "Box");
    ASSERT_EQ(box.numVertices, 2);
    EXPECT_EQ(box.vertices[0].x, 1.0f);
    EXPECT_EQ(box.vertices[0].y, 3.0f);
    EXPECT_EQ(box.vertices[0].z, 2.0f);
    EXPECT_EQ(Bits(box.vertices[1].x), Bits(-0.0f));
    EXPECT_EQ(box.vertices[1].y, -7.5f);
    EXPECT_EQ(box.vertices[1].z, 1e30f);
    EXPECT_TRUE(diagnostics_.Take().empty());
}

TEST_F(ReaderGeometry, ZeroCountsLeaveEmptyAllocatedArrays)
{
    Model3DS model;
    // The text after the zero vertex count is surplus content, which must be passed over without a
    // warning.
    const Bytes file =
        MeshFile({Object("Empty", {Ck(0x4110, {U16(0), Text("rest")}), Ck(0x4120, {U16(0)}), Ck(0x4140, {U16(0)})})});
    ASSERT_TRUE(LoadBytes(model, file));
    const ObjectRecord& object = model.objects[0];
    EXPECT_EQ(object.numVertices, 0);
    // A list with count 0 still gets an array, whereas an absent list leaves the pointer null, so
    // the pointer tells the two apart.
    EXPECT_NE(object.vertices, nullptr);
    EXPECT_EQ(object.numFaces, 0);
    EXPECT_NE(object.faces, nullptr);
    EXPECT_TRUE(object.hasTexCoords);
    EXPECT_NE(object.texCoords, nullptr);
    EXPECT_EQ(object.numTexCoords, 0);
    EXPECT_TRUE(diagnostics_.Take().empty());
}

TEST_F(ReaderGeometry, FacesKeepVertexIndicesAndDropFlags)
{
    Model3DS model;
    // The first face has flags 0xFFFF and the second starts with index 65535, so a reader that
    // took the flags for an index, or lost step by one word, would show up in the second face.
    const Bytes file = MeshFile({Object("F", {Ck(0x4120, {U16(2), U16(0), U16(1), U16(2), U16(0xFFFF), U16(65535),
                                                          U16(40000), U16(9), U16(0x0007)})})});
    ASSERT_TRUE(LoadBytes(model, file));
    const ObjectRecord& object = model.objects[0];
    ASSERT_EQ(object.numFaces, 2);
    EXPECT_EQ(object.faces[0].vertexA, 0);
    // The second face's 65535 and 40000 do not fit a signed 16-bit value; they must arrive
    // positive.
    EXPECT_EQ(object.faces[0].vertexB, 1);
    EXPECT_EQ(object.faces[0].vertexC, 2);
    EXPECT_EQ(object.faces[1].vertexA, 65535);
    EXPECT_EQ(object.faces[1].vertexB, 40000);
    EXPECT_EQ(object.faces[1].vertexC, 9);
    // Faces that no group mentions have material 0.
    EXPECT_EQ(FaceMaterials(object), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(object.numVertices, 0) << "indices beyond the vertices are kept as read";
    EXPECT_TRUE(diagnostics_.Take().empty());
}

TEST_F(ReaderGeometry, TexCoordsFlipVAndKeepTheirCount)
{
    Model3DS model;
    // Only v is flipped, as 1 - v: 0.25 becomes 0.75, while u stays as stored, even at -2.
    const Bytes file = MeshFile({Object("T", {Ck(0x4110, {U16(3), Repeat(F32(0), 9)}),
                                              Ck(0x4140, {U16(2), F32(0.5f), F32(0.25f), F32(-2), F32(0.1f)})})});
    ASSERT_TRUE(LoadBytes(model, file));
    const ObjectRecord& object = model.objects[0];
    ASSERT_TRUE(object.hasTexCoords);
    EXPECT_EQ(object.numTexCoords, 2) << "fewer than the 3 vertices: kept, and the count stored";
    EXPECT_EQ(object.texCoords[0].u, 0.5f);
    EXPECT_EQ(object.texCoords[0].v, 0.75f);
    EXPECT_EQ(object.texCoords[1].u, -2.0f);
    EXPECT_EQ(Bits(object.texCoords[1].v), 0x3F666666u) << "1 - 0.1f in single precision";
    EXPECT_TRUE(diagnostics_.Take().empty());
}

TEST_F(ReaderGeometry, ObjectWithoutMeshHasNoArrays)
{
    struct Case {
        const char* what;
        Bytes content;
    };
    // The last row does have a mesh chunk, but no vertex, face or texture coordinate list in it,
    // and must look the same as an object with no mesh at all.
    const Case cases[] = {
        {"light", Ck(0x4600, {F32(1), F32(2), F32(3)})},
        {"camera", Ck(0x4700, {Repeat(F32(0), 8)})},
        {"nothing", Bytes{}},
        {"mesh without lists", Ck(0x4100, {Ck(0x4160, {Repeat(F32(1), 12)})})},
    };
    for (const Case& c : cases) {
        Model3DS model;
        // Built without Object(), which would add a mesh chunk around the content.
        ASSERT_TRUE(LoadBytes(model, MeshFile({Ck(0x4000, {Str("Lamp"), c.content})})));
        ASSERT_EQ(model.numObjects, 1);
        const ObjectRecord& object = model.objects[0];
        EXPECT_STREQ(object.name, "Lamp");
        EXPECT_EQ(object.numVertices, 0) << c.what;
        EXPECT_EQ(object.vertices, nullptr) << c.what;
        EXPECT_EQ(object.numFaces, 0) << c.what;
        EXPECT_EQ(object.faces, nullptr) << c.what;
        EXPECT_FALSE(object.hasTexCoords) << c.what;
        EXPECT_EQ(object.texCoords, nullptr) << c.what;
    }
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// Face material groups: the material of each face after all groups are read.
TEST_F(ReaderGeometry, FaceMaterialGroups)
{
    struct Case {
        const char* what;
        std::vector<std::string> materialsBefore;  // material blocks before the object
        Bytes groups;
        std::vector<int32_t> expected;  // of 4 faces
    };
    // An unmatched name gives 0, the same value as the first material, so the rows use other
    // indices where a match must show. For the face in two groups, B sets faces 0 and 1 to 1, then
    // C sets face 1 to 2, giving 1, 2, 0, 0. In the case-sensitivity row "a" is index 0; a
    // caseless match taking the later name would give 1.
    const Case cases[] = {
        {"no group", {"A", "B"}, {}, {0, 0, 0, 0}},
        {"one group", {"A", "B"}, Group("B", {1, 3}), {0, 1, 0, 1}},
        {"unknown name", {"A", "B"}, Group("C", {2}), {0, 0, 0, 0}},
        {"no materials", {}, Group("A", {0, 1}), {0, 0, 0, 0}},
        {"same name twice: the later one", {"X", "A", "X"}, Group("X", {0}), {2, 0, 0, 0}},
        {"face in two groups: the last read",
         {"A", "B", "C"},
         Cat({Group("B", {0, 1}), Group("C", {1})}),
         {1, 2, 0, 0}},
        {"count 0 changes nothing", {"A", "B"}, Cat({Group("B", {2}), Group("A", {})}), {0, 0, 1, 0}},
        {"names are case-sensitive", {"a", "A"}, Group("a", {3}), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes materials;
        // The materials go in before the object because a group looks up its name among the
        // materials read so far.
        for (const std::string& name : c.materialsBefore) {
            materials = Cat({materials, Mat(name)});
        }
        Model3DS model;
        ASSERT_TRUE(LoadBytes(
            model,
            MeshFile({materials, Object("O", {Ck(0x4120, {U16(4), Repeat(Cat({U16(0), U16(0), U16(0), U16(0)}), 4),
                                                          c.groups})})})));
        ASSERT_EQ(model.numObjects, 1) << c.what;
        EXPECT_EQ(FaceMaterials(model.objects[0]), c.expected) << c.what;
    }
    EXPECT_TRUE(diagnostics_.Take().empty());
}

TEST_F(ReaderGeometry, GroupNamingALaterMaterialGivesZero)
{
    Model3DS model;
    // Late ends up as material 1, so face 1 would show 1 if the name were looked up after the
    // whole file was read.
    ASSERT_TRUE(LoadBytes(model, MeshFile({Mat("A"), Object("O", {Faces(2, {Group("Late", {1})})}), Mat("Late")})));
    EXPECT_EQ(FaceMaterials(model.objects[0]), (std::vector<int32_t>{0, 0}));
    EXPECT_TRUE(diagnostics_.Take().empty());
}

TEST_F(ReaderGeometry, GroupIndicesBeyondTheFacesAreIgnored)
{
    struct Case {
        const char* what;
        Bytes object;
        std::vector<int32_t> expected;
        const char* warning;
    };
    // With 3 faces the valid indices are 0 to 2. Of 0, 3, 2 and 65535, the first and third take
    // material 1 and the other two are counted in the warning; 3 itself tests the boundary. In the
    // second row the group sits directly in the mesh, so the face count is still 0 and both
    // indices are refused.
    const Case cases[] = {
        {"some beyond",
         Object("O", {Faces(3, {Group("B", {0, 3, 2, 65535})})}),
         {1, 0, 1},
         "2 face indices not below the face count 3 are ignored"},
        {"group without a face list",
         Object("O", {Group("B", {0, 1})}),
         {},
         "2 face indices not below the face count 0 are ignored"},
    };
    for (const Case& c : cases) {
        Model3DS model;
        ASSERT_TRUE(LoadBytes(model, MeshFile({Mat("A"), Mat("B"), c.object})));
        EXPECT_EQ(FaceMaterials(model.objects[0]), c.expected) << c.what;
        const auto warnings = diagnostics_.Take();
        // The refused indices are summed into one line for the chunk, not reported one by one.
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("chunk 0x4130"), std::string::npos) << warnings[0];
    }
}

TEST_F(ReaderGeometry, MaterialFields)
{
    struct Case {
        const char* what;
        Bytes block;
        const char* expected;  // Describe() of the material list
    };
    // The colour is the first three content bytes of the first nested chunk, whatever its id. For
    // the float colour, 1.0f is stored as 00 00 80 3F, so the three bytes read are 0, 0, 128. In
    // the row with two nested chunks the 9, 9, 9 must not overwrite 1, 2, 3, and the name that
    // follows must still be found.
    const Case cases[] = {
        {"name only: zero colour, no texture", Ck(0xAFFF, {Ck(0xA000, {Str("Plain")})}), "Plain 0,0,0 -"},
        {"nothing: everything zero", Ck(0xAFFF), " 0,0,0 -"},
        {"byte colour", Ck(0xAFFF, {Ck(0xA020, {Ck(0x0011, {U8(10), U8(20), U8(30)})})}), " 10,20,30 -"},
        {"further nested chunks are skipped",
         Ck(0xAFFF, {Ck(0xA020, {Ck(0x0011, {U8(1), U8(2), U8(3)}), Ck(0x0012, {U8(9), U8(9), U8(9)})}),
                     Ck(0xA000, {Str("After")})}),
         "After 1,2,3 -"},
        {"the 3 bytes whatever the nested kind", Ck(0xAFFF, {Ck(0xA020, {Ck(0x0010, {F32(1.0f), F32(0), F32(0)})})}),
         " 0,0,128 -"},
        {"texture map", Ck(0xAFFF, {Ck(0xA000, {Str("Wood")}), Ck(0xA200, {Ck(0xA300, {Str("wood.bmp")})})}),
         "Wood 0,0,0 wood.bmp"},
        {"other map kinds are not read",
         Ck(0xAFFF, {Ck(0xA210, {Ck(0xA300, {Str("opacity.bmp")})}), Ck(0xA230, {Ck(0xA300, {Str("bump.bmp")})})}),
         " 0,0,0 -"},
        {"last chunk wins", Ck(0xAFFF, {Ck(0xA000, {Str("First")}), Ck(0xA000, {Str("Second")})}), "Second 0,0,0 -"},
    };
    for (const Case& c : cases) {
        Model3DS model;
        ASSERT_TRUE(LoadBytes(model, MeshFile({c.block})));
        // The full text is compared, so this also proves that there is exactly one material and no
        // object or node.
        EXPECT_EQ(Describe(model), std::string("objects[] materials[") + c.expected + "] nodes[] end 0") << c.what;
    }
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// Content chunks before any record of their kind are skipped; the walk goes on.
TEST_F(ReaderGeometry, ContentWithoutARecordIsSkipped)
{
    // Each of these fills in a record that an earlier chunk should have opened: an object, a
    // material or a node.
    const Bytes strays[] = {
        Ck(0x4110, {U16(1), F32(1), F32(2), F32(3)}),
        Ck(0x4120, {U16(1), U16(0), U16(1), U16(2), U16(0)}),
        Ck(0x4130, {Str("A"), U16(1), U16(0)}),
        Ck(0x4140, {U16(1), F32(0), F32(0)}),
        Ck(0xA000, {Str("Stray")}),
        Ck(0xA020, {Ck(0x0011, {U8(1), U8(2), U8(3)})}),
        Ck(0xA300, {Str("stray.bmp")}),
        Ck(0xB010, {Str("Stray"), U16(0), U16(0), U16(0xFFFF)}),
        Ck(0xB020, {TrackHeader(1), KeyHeader(0), F32(1), F32(2), F32(3)}),
        Ck(0xB021, {TrackHeader(1), KeyHeader(0), F32(1), F32(0), F32(0), F32(1)}),
        Ck(0xB022, {TrackHeader(1), KeyHeader(0), F32(1), F32(1), F32(1)}),
    };
    for (const Bytes& stray : strays) {
        Model3DS model;
        // The stray comes first and one record of each kind follows. The later records must stay
        // untouched by it, so a stray name or vertex must not be held back and given to the next
        // record.
        ASSERT_TRUE(LoadBytes(model, Ck(0x4D4D, {stray, Mat("M"), Ck(0x4000, {Str("O")}), Ck(0xB000, {Ck(0xB002)})})));
        // The id is the first two bytes, low byte first: 10 41 gives 0x4110.
        const uint16_t id = uint16_t(stray[0] | (stray[1] << 8));
        EXPECT_EQ(Describe(model), "objects[O 0v 0f -t] materials[M 0,0,0 -] nodes[ 0p 0r 0s] end 0") << std::hex << id;
        const auto warnings = diagnostics_.Take();
        ASSERT_EQ(warnings.size(), 1u) << std::hex << id;
        EXPECT_NE(warnings[0].find("precedes it; it is skipped"), std::string::npos) << warnings[0];
    }
}

// Counts that the chunk cannot hold are cut before anything is allocated.
TEST_F(ReaderGeometry, CountsAreCutToWhatTheChunkHolds)
{
    struct Case {
        const char* what;
        Bytes meshChild;
        const char* expected;
        const char* warning;
    };
    // The limit is the number of whole entries in the bytes after the count. Seven floats are 28
    // bytes, which hold 2 vertices of 12 with 4 bytes over; 8 bytes hold 1 face; three floats are
    // 12 bytes, which hold 1 coordinate pair of 8.
    const Case cases[] = {
        {"vertices", Ck(0x4110, {U16(5), F32(1), F32(2), F32(3), F32(4), F32(5), F32(6), F32(7)}), "O 2v 0f -t",
         "vertex count 5 cut to 2"},
        {"faces", Ck(0x4120, {U16(65535), U16(0), U16(1), U16(2), U16(0)}), "O 0v 1f -t", "face count 65535 cut to 1"},
        {"texture coordinates", Ck(0x4140, {U16(9), F32(0), F32(0), F32(1)}), "O 0v 0f 1t",
         "texture coordinate count 9 cut to 1"},
    };
    for (const Case& c : cases) {
        Model3DS model;
        // The material behind the object shows that the walk continues at the right place despite
        // the false count and the leftover bytes.
        ASSERT_TRUE(LoadBytes(model, MeshFile({Object("O", {c.meshChild}), Mat("after")})));
        EXPECT_EQ(Describe(model), std::string("objects[") + c.expected + "] materials[after 0,0,0 -] nodes[] end 0")
            << c.what;
        const auto warnings = diagnostics_.Take();
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
}

TEST_F(ReaderGeometry, GroupCountIsCutToWhatTheChunkHolds)
{
    Model3DS model;
    // Only one index follows the count of 500, and it must still be applied: face 2 gets B, which
    // is material 1.
    ASSERT_TRUE(LoadBytes(
        model, MeshFile({Mat("A"), Mat("B"), Object("O", {Faces(3, {Ck(0x4130, {Str("B"), U16(500), U16(2)})})})})));
    EXPECT_EQ(FaceMaterials(model.objects[0]), (std::vector<int32_t>{0, 0, 1}));
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("face index count 500 cut to 1"), std::string::npos) << warnings[0];
}

TEST_F(ReaderGeometry, ASecondListReplacesTheFirst)
{
    Model3DS model;
    // The lists differ in both length and values, so an appended or half-replaced array would be
    // noticed.
    ASSERT_TRUE(LoadBytes(model, MeshFile({Object("O", {Ck(0x4110, {U16(1), F32(1), F32(2), F32(3)}),
                                                        Ck(0x4110, {U16(2), Repeat(F32(9), 6)})})})));
    ASSERT_EQ(model.objects[0].numVertices, 2);
    EXPECT_EQ(model.objects[0].vertices[0].x, 9.0f);
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("a second vertex list in one record replaces the first"), std::string::npos)
        << warnings[0];
}

TEST_F(ReaderGeometry, ReleasedArraysAreFreedOnce)
{
    // Held by pointer so that the destructor can be run at a chosen point, after the arrays have
    // been released twice.
    auto model = std::make_unique<Model3DS>();
    ASSERT_TRUE(LoadBytes(*model, MeshFile({Object("O", {Ck(0x4110, {U16(1), F32(1), F32(2), F32(3)}), Faces(1),
                                                         Ck(0x4140, {U16(1), F32(0), F32(0)})})})));
    const Vec3* vertices = model->objects[0].vertices;
    model->FreeModelArrays();
    // Only the addresses are compared; the memory behind them is gone. Since the pointers stay
    // non-null, a null test does not tell whether the arrays may still be read.
    EXPECT_EQ(model->objects[0].vertices, vertices) << "pointers and counts stay as they are";
    EXPECT_EQ(model->objects[0].numVertices, 1);
    model->FreeModelArrays();
    model.reset();  // the destructor frees nothing a second time (the sanitizer build checks)
}

TEST_F(ReaderGeometry, LyingCountsFoldIntoOneLinePerKind)
{
    // Each list has a count and no entries, so every count is cut to 0. Three objects with three
    // such lists make nine cuts, which must fold into three lines, one for each kind of list.
    const Bytes lying = Object("O", {Ck(0x4110, {U16(65535)}), Ck(0x4120, {U16(65535)}), Ck(0x4140, {U16(65535)})});
    Model3DS model;
    ASSERT_TRUE(LoadBytes(model, MeshFile({lying, lying, lying})));
    // 0t rather than -t: the texture coordinate list counts as present even though nothing of it
    // could be read.
    EXPECT_EQ(Describe(model), "objects[O 0v 0f 0t O 0v 0f 0t O 0v 0f 0t] materials[] nodes[] end 0");
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("vertex count 65535 cut to 0, what the chunk holds (3 times)"), std::string::npos)
        << warnings[0];
}

}  // namespace
