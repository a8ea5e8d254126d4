// SPDX-License-Identifier: MIT
#include "libvelorin/net/safetensors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace velorin::net {

namespace {

// The format's own bound on the header, which keeps a lying length from asking for gigabytes.
constexpr std::uint64_t kMaxHeader = std::uint64_t{100} << 20;

// Gives "[2, 3]" for a matrix and "[]" for a scalar; used only in error messages.
std::string ShapeText(std::span<const std::int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    }
    return text + "]";
}

// Elements of `shape` times `elementSize`, or false when a dimension is negative or the product
// overflows.
bool ByteCount(const std::vector<std::int64_t>& shape, std::size_t elementSize,
               std::uint64_t& bytes) {
    // Starting from the element size makes an empty shape, a scalar, count as one element. F32
    // with shape [2, 3] goes 4, 8, 24.
    std::uint64_t n = elementSize;
    for (const std::int64_t d : shape) {
        if (d < 0) {
            return false;
        }
        const auto u = static_cast<std::uint64_t>(d);
        // The test divides before the product is formed, since unsigned overflow would wrap
        // silently and could match a small byte range. A zero dimension skips the division and
        // makes the count 0.
        if (u != 0 && n > std::numeric_limits<std::uint64_t>::max() / u) {
            return false;
        }
        n *= u;
    }
    bytes = n;
    return true;
}

} // namespace

// The 0 for an unknown name is how Parse recognises and refuses such a dtype, so no listed type
// may have size 0.
std::size_t DtypeSize(const std::string& dtype) {
    static const std::array<std::pair<const char*, std::size_t>, 12> kSizes = {{{"BOOL", 1},
                                                                                {"U8", 1},
                                                                                {"I8", 1},
                                                                                {"F8_E4M3", 1},
                                                                                {"F8_E5M2", 1},
                                                                                {"I16", 2},
                                                                                {"F16", 2},
                                                                                {"BF16", 2},
                                                                                {"I32", 4},
                                                                                {"F32", 4},
                                                                                {"I64", 8},
                                                                                {"F64", 8}}};
    for (const auto& [name, size] : kSizes) {
        if (dtype == name) {
            return size;
        }
    }
    return 0;
}

bool SafetensorsFile::Open(const std::string& path, std::string& error) {
    // Cleared before the file is touched, so a failed open or read does not leave the previous
    // file's tensors visible.
    m_Tensors.clear();
    m_Contents.clear();
    // Opening at the end lets tellg give the file's size; the seek below then goes back to the
    // start for the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<std::byte> contents(static_cast<std::size_t>(size));
    in.seekg(0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the stream reads chars
    if (!in.read(reinterpret_cast<char*>(contents.data()), size)) {
        error = "cannot read " + path;
        return false;
    }
    return Parse(std::move(contents), path, error);
}

bool SafetensorsFile::Parse(std::vector<std::byte> contents, const std::string& name,
                            std::string& error) {
    m_Tensors.clear();
    // The buffer moves into the member before anything is parsed, because each entry's span must
    // point into the memory the object keeps.
    m_Contents = std::move(contents);
    m_Name = name;
    // Every failure below goes through this, so entries already accepted are dropped along with
    // the buffer they point into.
    const auto fail = [&](const std::string& why) {
        m_Tensors.clear();
        m_Contents.clear();
        error = name + " is not a valid safetensors file: " + why;
        return false;
    };
    if (m_Contents.size() < 8) {
        return fail("shorter than its 8-byte header length");
    }
    std::uint64_t headerLength = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        // Putting the bytes together by shifts gives the little-endian value whatever the
        // machine's order: 16, 1 and then zeros make 16 + 256 = 272.
        headerLength |= static_cast<std::uint64_t>(m_Contents[i]) << (8 * i);
    }
    // Comparing with size - 8 avoids the sum 8 + headerLength, which could wrap for a huge length.
    // The subtraction itself cannot wrap after the size check above.
    if (headerLength > kMaxHeader || headerLength > m_Contents.size() - 8) {
        return fail("its header length " + std::to_string(headerLength) + " exceeds the file (" +
                    std::to_string(m_Contents.size()) + " bytes)");
    }
    const auto headerBytes = std::span(m_Contents).subspan(8, headerLength);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the header is UTF-8 text
    const std::string_view headerText(reinterpret_cast<const char*>(headerBytes.data()),
                                      headerBytes.size());
    // The last argument turns off exceptions, so malformed JSON comes back as a discarded value
    // and gets a message like any other failure.
    const nlohmann::json header = nlohmann::json::parse(headerText, nullptr, false);
    if (header.is_discarded() || !header.is_object()) {
        return fail("its header is not a JSON object");
    }
    // Data offsets count from the end of the header, not from the start of the file.
    const std::span<const std::byte> data = std::span(m_Contents).subspan(8 + headerLength);
    for (const auto& [key, value] : header.items()) {
        if (key == "__metadata__") {
            continue;
        }
        const auto where = "tensor " + key + ": ";
        // The order of the tests matters: contains comes before each [] because reading an absent
        // key of a constant object is undefined in this JSON library.
        if (!value.is_object() || !value.contains("dtype") || !value["dtype"].is_string() ||
            !value.contains("shape") || !value["shape"].is_array() ||
            !value.contains("data_offsets") || !value["data_offsets"].is_array() ||
            value["data_offsets"].size() != 2) {
            return fail(where + "needs a dtype, a shape and two data offsets");
        }
        TensorEntry entry;
        entry.dtype = value["dtype"].get<std::string>();
        const std::size_t elementSize = DtypeSize(entry.dtype);
        if (elementSize == 0) {
            return fail(where + "unknown dtype " + entry.dtype);
        }
        for (const auto& d : value["shape"]) {
            // The parser keeps -1 as a signed number and 2.0 as a float, so both are refused here.
            if (!d.is_number_unsigned()) {
                return fail(where + "a dimension is not a non-negative integer");
            }
            const auto u = d.get<std::uint64_t>();
            // A larger value would turn negative in the signed shape.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return fail(where + "a dimension is too large");
            }
            entry.shape.push_back(static_cast<std::int64_t>(u));
        }
        const auto& offsets = value["data_offsets"];
        if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned()) {
            return fail(where + "its data offsets are not non-negative integers");
        }
        const auto begin = offsets[0].get<std::uint64_t>();
        const auto end = offsets[1].get<std::uint64_t>();
        // Testing begin > end first keeps end - begin from wrapping below. With 100 data bytes,
        // [96, 104) is refused and [100, 100), an empty range, passes this test.
        if (begin > end || end > data.size()) {
            return fail(where + "its bytes [" + std::to_string(begin) + ", " + std::to_string(end) +
                        ") lie outside the data (" + std::to_string(data.size()) + " bytes)");
        }
        std::uint64_t bytes = 0;
        // The range must match exactly, neither short nor with spare bytes: F32 of shape [2, 3]
        // needs 24, so [0, 24) passes and [0, 20) fails. ReadFloats relies on this when it copies
        // by byte count.
        if (!ByteCount(entry.shape, elementSize, bytes) || bytes != end - begin) {
            return fail(where + "shape " + ShapeText(entry.shape) + " of " + entry.dtype +
                        " does not fill its " + std::to_string(end - begin) + " bytes");
        }
        // This is a view, not a copy, so m_Contents must not be changed or resized while entries
        // exist.
        entry.bytes = data.subspan(begin, end - begin);
        m_Tensors.emplace(key, std::move(entry));
    }
    return true;
}

// The pointer leads into the map and holds until the next Open or Parse, which clear it.
const TensorEntry* SafetensorsFile::Find(const std::string& name) const {
    const auto it = m_Tensors.find(name);
    return it == m_Tensors.end() ? nullptr : &it->second;
}

bool SafetensorsFile::ReadFloats(const std::string& name, std::span<const std::int64_t> shape,
                                 std::span<float> out, std::string& error) const {
    const TensorEntry* entry = Find(name);
    if (entry == nullptr) {
        error = m_Name + " has no tensor " + name;
        return false;
    }
    // Nothing is converted: a half-precision F16 tensor is refused, not widened.
    if (entry->dtype != "F32") {
        error = m_Name + ": tensor " + name + " is " + entry->dtype + ", not F32";
        return false;
    }
    // With both end iterators given, the comparison also covers the number of dimensions, so [6]
    // does not pass for [2, 3] although both hold 6 elements.
    if (!std::equal(entry->shape.begin(), entry->shape.end(), shape.begin(), shape.end())) {
        error = m_Name + ": tensor " + name + " has shape " + ShapeText(entry->shape) +
                ", the model needs " + ShapeText(shape);
        return false;
    }
    // The shape test says nothing about the caller's buffer, so its size is compared too, in
    // bytes, before the copy. On each failure out is left untouched.
    if (out.size() * sizeof(float) != entry->bytes.size()) {
        error = m_Name + ": tensor " + name + " does not match its buffer";
        return false;
    }
    static_assert(std::endian::native == std::endian::little, "the format is little-endian");
    // A byte copy is used because a tensor may start at any offset in the buffer, so its address
    // need not be aligned for float.
    std::memcpy(out.data(), entry->bytes.data(), entry->bytes.size());
    return true;
}

} // namespace velorin::net
