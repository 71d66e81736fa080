// genmodel OUT.3ds --faces N [--objects K] [--materials M] [--textured T] [--seed S] [--keys E]
// genmodel OUT.3ds --overdraw ORDER [--objects K]
// Writes a deterministic benchmark model and the textures it names next to it, or the
// overdraw model: K (16) objects of 65535 triangles that each cover the whole view,
// in depth ORDER one-depth, back-to-front, front-to-back or shuffled.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/lib/BenchModel.h"

namespace {

void Usage()
{
    std::fprintf(
        stderr, "usage: genmodel OUT.3ds --faces N [--objects K] [--materials M] [--textured T] [--seed S] [--keys E]\n"
                "       genmodel OUT.3ds --overdraw one-depth|back-to-front|front-to-back|shuffled [--objects K]\n");
}

// Succeeds only if the whole text is a decimal number of at most 4294967295, and leaves *value
// alone otherwise. "12x" fails because end stops at the x, and empty text fails because end never
// moves.
bool ParseNumber(const char* text, uint32_t* value)
{
    // strtoull reports overflow through errno but never clears it, so a stale value would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps the result: -18446744073709551615 would come out as
    // 1 without the test of text[0].
    if (errno || end == text || *end || text[0] == '-' || v > 0xFFFFFFFFull) return false;
    *value = uint32_t(v);
    return true;
}

}  // namespace

// Returns 2 for a command line it cannot use, and 1 when the model is refused by
// CheckBenchmarkOptions or cannot be written.
int main(int argc, char** argv)
{
    tools::BenchmarkModelOptions options;
    std::string out;
    bool haveFaces = false;
    bool overdraw = false;
    tools::OverdrawOrder order = tools::OverdrawOrder::OneDepth;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            if (!out.empty()) return Usage(), 2;
            out = arg;
            continue;
        }
        if (arg == "--overdraw") {
            if (i + 1 >= argc || !tools::ParseOverdrawOrder(argv[i + 1], &order)) {
                std::fprintf(stderr,
                             "genmodel: --overdraw needs one-depth, back-to-front, front-to-back or shuffled\n");
                return 2;
            }
            overdraw = true;
            ++i;
            continue;
        }
        // The options left all take a number, which is parsed before the name is looked at. An
        // unknown option without a number is therefore reported as lacking one.
        uint32_t value = 0;
        if (i + 1 >= argc || !ParseNumber(argv[i + 1], &value)) {
            std::fprintf(stderr, "genmodel: %s needs a whole number\n", arg.c_str());
            return 2;
        }
        ++i;
        if (arg == "--faces") {
            options.faces = value;
            haveFaces = true;
        } else if (arg == "--objects") {
            options.objects = value;
        } else if (arg == "--materials") {
            options.materials = value;
        } else if (arg == "--textured") {
            options.textured = value;
        } else if (arg == "--seed") {
            options.seed = value;
        } else if (arg == "--keys") {
            // Above 2147483647 the cast would turn negative; the clamped value stays positive and
            // is refused later as over 30000.
            options.keys = int32_t(std::min<uint32_t>(value, 0x7FFFFFFF));
        } else {
            std::fprintf(stderr, "genmodel: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    std::string error;
    if (overdraw) {
        // The overdraw model fixes its own face count, so --faces is refused here.
        if (out.empty() || haveFaces || options.objects > 1000) return Usage(), 2;
        if (!tools::Write3ds(tools::BuildOverdrawScene(order, options.objects ? options.objects : 16), out, &error)) {
            std::fprintf(stderr, "genmodel: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    // haveFaces records that the option was given, not its value: --faces 0 gets past this line
    // and is refused by CheckBenchmarkOptions.
    if (out.empty() || !haveFaces) return Usage(), 2;
    if (!tools::WriteBenchmarkModel(out, options, &error)) {
        std::fprintf(stderr, "genmodel: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
