#include "app/Reference.h"

#include <sys/stat.h>

#include <cstdio>

#include "app/App.h"
#include "app/Options.h"
#include "base/Diagnostics.h"
#include "image/Compare.h"
#include "image/PngEncode.h"
#include "win32/Window.h"

namespace {

// Whether two names are one file (by device and inode, through any link).
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool ReferenceOutputsAllowed(const Options& options)
{
    for (const std::string* output : {&options.output, &options.referenceDiff}) {
        for (const std::string* input : {&options.reference, &options.model}) {
            if (output->empty() || !SameFile(*output, *input)) continue;
            GlobalDiagnostics().Report("output is an input",
                                       Format("%s is %s, which the run reads; nothing written",
                                              Printable(*output).c_str(), Printable(*input).c_str()));
            return false;
        }
    }
    return true;
}

int CompareWithReference(const Options& options)
{
    const PictureView last = WindowLastPresentedFrame();
    if (last.bits == nullptr) {
        GlobalDiagnostics().Report("no frame", "no frame was presented; nothing to compare with the reference");
        return 1;
    }
    Image reference;
    std::string error;
    if (!ReadReferenceImage(options.reference, &reference, &error)) {
        GlobalDiagnostics().Report("no reference", Format("cannot read the reference %s (%s)",
                                                          Printable(options.reference).c_str(), error.c_str()));
        return 1;
    }
    const Image render = ImageOfPicture(last);
    const CompareResult result = CompareImages(render, reference, COMPARE_DEFAULT_TOLERANCE);
    const double threshold = options.referenceThreshold.value_or(COMPARE_DEFAULT_THRESHOLD);
    std::printf("%s\n", DescribeComparison(result, threshold).c_str());
    std::fflush(stdout);
    if (!options.referenceDiff.empty()) {
        const Image difference = DifferenceImage(render, reference, COMPARE_DEFAULT_TOLERANCE);
        if (!WritePng(PictureOfImage(difference), options.referenceDiff, PngCompression::Fast)) return 1;
    }
    return CompareExitStatus(result, threshold);
}
