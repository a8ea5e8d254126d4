// SPDX-License-Identifier: MIT
#include "tools/mask_trimap_run.h"

#include "fileio/grey_picture.h"
#include "image/trimap_from_mask.h"
#include "tools/matte_images.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace velorin::tools {

// Makes a trimap from a grey mask file and saves it, reporting how many pixels are unknown. The
// output name is checked first, then the mask is loaded and refused if it has colour. The trimap
// is computed on rows without padding and copied back into a padded image for SaveGrey.
bool TrimapFromMaskFile(const MatteOptions& options, const MatteStreams& streams,
                        std::string& error) {
    // A name the tool cannot write is refused before any work.
    if (!MatteFormat(options.output, error)) {
        return false;
    }
    // Grey only, as the workbench takes masks: a colour picture's red is no mask.
    fileio::ReadResult why;
    std::optional<fileio::GreyFile> file =
        fileio::LoadGreyFile(options.mask, fileio::UnitValues::Skip, why);
    if (!file) {
        error = options.mask + ": " + fileio::EnglishReason(why);
        return false;
    }
    if (!file->grey) {
        error = options.mask + ": not a mask: a mask is a grey picture (above the split "
                               "foreground, else background), and this one has colour";
        return false;
    }
    const GreyImage& mask = file->image;
    const std::vector<std::uint8_t> made =
        image::TrimapFromMask(Packed(mask), mask.width, mask.height, {options.band, options.split});
    // Copying the mask gives the trimap its size and stride; the loop then overwrites the visible
    // pixels of each row.
    GreyImage trimap = mask;
    const auto width = static_cast<std::size_t>(mask.width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(mask.height); ++y) {
        // With width 5 and stride 8, row 2 is read from made at 10 and written to pixels at 16.
        std::copy_n(made.begin() + static_cast<std::ptrdiff_t>(y * width), width,
                    trimap.pixels.begin() +
                        static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(trimap.stride)));
    }
    if (!SaveGrey(options.output, trimap, error)) {
        return false;
    }
    // Counting in made keeps padding bytes out of the number, and printing after the save means
    // the line appears only for a written file.
    streams.results << "unknown " << std::count(made.begin(), made.end(), image::kMaskTrimapUnknown)
                    << '\n';
    return true;
}

} // namespace velorin::tools
