// SPDX-License-Identifier: MIT
#include "tools/matte_options.h"

#include <charconv>
#include <cstddef>
#include <memory>
#include <string_view>

namespace velorin::tools {

// Reads the command line into a MatteOptions and refuses combinations that no mode accepts.
// ParseMatteOptions first walks the arguments, filling fields and gathering positional ones, and
// then checks the modes in a fixed order: trimap from mask, the two folder modes, and last the
// single picture. Those later checks take an empty string field to mean that the option was not
// given. The two number parsers work on a local value, so their output stays untouched when they
// fail. ParameterHelp builds the help for --params by expanding the library's table of parameter
// rows.
std::string ParameterHelp() {
    std::string text = "P1,P2,P3 (clamped to their ranges):\n";
    int position = 0;
// The counter lives outside the macro, so the rows are numbered P1, P2 and so on in the order of
// the table.
#define VELORIN_ROW(name, meaning, minimum, maximum, value)                                        \
    text += "  P" + std::to_string(++position) + " " + (name) + " " + std::to_string(minimum) +    \
            ".." + std::to_string(maximum) + ", default " + std::to_string(value) + ": " +         \
            (meaning) + "\n";
    VELORIN_PARAMETER_ROWS(VELORIN_ROW)
#undef VELORIN_ROW
    return text;
}

bool ParseParams(const std::string& text, std::array<int, 3>& params) {
    std::array<int, 3> parsed{};
    std::string_view rest = text;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const std::size_t comma = rest.find(',');
        // A comma has to follow every field but the last. "1,2" fails at i = 1, where no comma is
        // found although a field is still due; "1,2,3,4" fails at i = 2, where one is found after
        // the last field.
        if ((comma == std::string_view::npos) != (i + 1 == parsed.size())) {
            return false;
        }
        const std::string_view field = rest.substr(0, comma);
        // from_chars takes a leading '-' but no '+' or blanks, which is what we want.
        const char* first = std::to_address(field.begin());
        const char* last = std::to_address(field.end());
        const auto [next, ec] = std::from_chars(first, last, parsed[i]);
        // "12x" parses as 12 without an error code, so the end position has to be checked too. A
        // number too large for int is reported through ec.
        if (field.empty() || ec != std::errc() || next != last) {
            return false;
        }
        // npos + 1 would wrap to 0 and leave rest as it was, hence the separate case for the last
        // field.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    params = parsed;
    return true;
}

namespace {

// The whole of text as one number; from_chars takes no leading '+' or blanks.
template <typename Number> bool ParseNumber(const std::string& text, Number& number) {
    Number parsed{};
    const char* first = std::to_address(text.begin());
    const char* last = std::to_address(text.end());
    const auto [next, ec] = std::from_chars(first, last, parsed);
    if (ec != std::errc() || next != last) {
        return false;
    }
    number = parsed;
    return true;
}

// Final checks of trimap mode, run once the mask is known to be set. The single positional
// argument becomes the output.
bool MaskModeOptions(const std::vector<std::string>& positional, MatteOptions& options,
                     std::string& error) {
    if (!options.dataset.empty() || !options.composites.empty() || !options.cutout.empty() ||
        !options.outDir.empty() || !options.csv.empty() || !options.cutouts.empty()) {
        error = "--trimap-from-mask takes only --band, --split and OUT";
        return false;
    }
    // The field starts at -1 and the parser refuses negative values, so a negative band here means
    // that --band was not given. A band of 0 is valid.
    if (options.band < 0) {
        error = "--trimap-from-mask needs --band N";
        return false;
    }
    if (positional.size() != 1) {
        error = "--trimap-from-mask MASK --band N takes one OUT.png";
        return false;
    }
    options.output = positional[0];
    return true;
}

} // namespace

bool ParseMatteOptions(const std::vector<std::string>& args, MatteOptions& options,
                       std::string& error) {
    std::vector<std::string> positional;
    // split has a usable default, so its value cannot show whether the option was given; this flag
    // can.
    bool maskNumbers = false; // --band or --split given
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Returns at once, so later arguments and the mode checks are not looked at. A bad
        // argument before it still fails first.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return true;
        }
        if (arg == "--version") {
            options.version = true;
            return true;
        }
        if (arg == "--verbose") {
            options.verbose = true;
            continue;
        }
        // An empty argument and a lone "-" count as positional.
        if (arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg[1] != '-') {
            error = "unknown option " + arg;
            return false;
        }
        std::string value;
        bool hasValue = false;
        // Splits at the first '=', so "--out=a=b" gives the value "a=b". The plain flags were
        // matched before this, which makes "--verbose=1" an unknown option.
        if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        std::string* target = nullptr; // stays null for the numbers, which are parsed below
        if (arg == "--library") {
            target = &options.library;
        } else if (arg == "--dataset") {
            target = &options.dataset;
        } else if (arg == "--out") {
            target = &options.outDir;
        } else if (arg == "--csv") {
            target = &options.csv;
        } else if (arg == "--cutout") {
            target = &options.cutout;
        } else if (arg == "--cutouts") {
            target = &options.cutouts;
        } else if (arg == "--composites") {
            target = &options.composites;
        } else if (arg == "--trimap-from-mask") {
            target = &options.mask;
        } else if (arg != "--params" && arg != "--band" && arg != "--split" && arg != "--threads" &&
                   arg != "--jobs") {
            error = "unknown option " + arg;
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even with a leading '-'. That lets "--csv
            // -" work, and "--band -3" reaches the range check.
            value = args[++i];
        }
        // Catches "--csv=" as well as an empty separate argument. An empty field would later pass
        // for an option that was not given.
        if (value.empty()) {
            error = arg + " needs a value";
            return false;
        }
        // A repeated option overwrites the earlier value, so the last one counts.
        if (target != nullptr) {
            *target = value;
        } else if (arg == "--band") {
            maskNumbers = true;
            if (!ParseNumber(value, options.band) || options.band < 0) {
                error = "--band wants a whole number of pixels, 0 or more, not '" + value + "'";
                return false;
            }
        } else if (arg == "--threads" || arg == "--jobs") {
            // One branch serves both counts. Zero is refused, so threads keeps its 0, the
            // library's own choice, just when --threads is absent.
            int& count = arg == "--threads" ? options.threads : options.jobs;
            if (!ParseNumber(value, count) || count < 1) {
                error = arg;
                error += " wants a positive whole number, not '" + value + "'";
                return false;
            }
        } else if (arg == "--split") {
            maskNumbers = true;
            // from_chars reads "nan" as a double, and comparisons with NaN are false. The negated
            // test refuses it, where split < 0 would let it through.
            if (!ParseNumber(value, options.split) || !(options.split >= 0) || options.split > 1) {
                error = "--split wants a fraction from 0 to 1, not '" + value + "'";
                return false;
            }
        } else if (!ParseParams(value, options.params)) {
            // Unknown names were refused above, so --params is the one option left here.
            error = "--params wants three integers P1,P2,P3, not '" + value + "'";
            return false;
        }
    }
    // Comes before the maskNumbers check because --band and --split are legal in this mode alone.
    if (!options.mask.empty()) {
        return MaskModeOptions(positional, options, error);
    }
    if (maskNumbers) {
        error = "--band and --split need --trimap-from-mask";
        return false;
    }
    const bool folderMode = !options.dataset.empty() || !options.composites.empty();
    if (!options.dataset.empty() && !options.composites.empty()) {
        error = "--dataset and --composites are two modes; give one";
        return false;
    }
    if (folderMode && !options.cutout.empty()) {
        error = "--cutout is for one picture; a folder takes --cutouts DIR";
        return false;
    }
    // Tests the value, not the presence of the option: "--jobs 1" passes in the other modes.
    if (options.jobs > 1 && options.dataset.empty()) {
        error = "--jobs needs --dataset";
        return false;
    }
    if (!options.composites.empty() && !options.outDir.empty()) {
        error = "--out needs --dataset";
        return false;
    }
    if (folderMode) {
        if (!positional.empty()) {
            // One operand must be a std::string, since two C strings cannot be joined with +.
            error = (options.dataset.empty() ? "--composites" : "--dataset") +
                    std::string(" takes no IMAGE TRIMAP OUT arguments");
            return false;
        }
        return true;
    }
    // Neither folder option is set from here on, so this is single-picture mode.
    if (!options.outDir.empty() || !options.csv.empty() || !options.cutouts.empty()) {
        error = "--out, --csv and --cutouts need --dataset";
        return false;
    }
    if (positional.size() != 3) {
        error = "expected IMAGE TRIMAP OUT.png or --dataset DIR";
        return false;
    }
    options.image = positional[0];
    options.trimap = positional[1];
    options.output = positional[2];
    return true;
}

} // namespace velorin::tools
