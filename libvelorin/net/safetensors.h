// SPDX-License-Identifier: MIT
// A reader of the safetensors format: an 8-byte little-endian header length, a JSON header
// naming each tensor's dtype, shape and byte range, then the tensors' bytes, little-endian.
// Every size and range is checked against the file before anything is handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace velorin::net {

struct TensorEntry {
    std::string dtype;                // as the header spells it: "F32", "F16", "I64", ...
    std::vector<std::int64_t> shape;  // empty for a scalar
    std::span<const std::byte> bytes; // exactly the elements' bytes, within the file's buffer
};

class SafetensorsFile {
public:
    // Reads and checks the whole file. On failure error says what is wrong with which file,
    // and the object holds no tensors.
    [[nodiscard]] bool Open(const std::string& path, std::string& error);

    // The same checks on bytes already in memory (taken over); `name` appears in messages.
    [[nodiscard]] bool Parse(std::vector<std::byte> contents, const std::string& name,
                             std::string& error);

    // The tensor of that name, or null.
    const TensorEntry* Find(const std::string& name) const;

    const std::map<std::string, TensorEntry>& Tensors() const { return m_Tensors; }

    // The float32 elements of tensor `name` of exactly `shape`, copied into `out`; false with
    // a message naming the tensor when it is missing, of another dtype or of another shape.
    [[nodiscard]] bool ReadFloats(const std::string& name, std::span<const std::int64_t> shape,
                                  std::span<float> out, std::string& error) const;

private:
    std::vector<std::byte> m_Contents;
    std::map<std::string, TensorEntry> m_Tensors;
    std::string m_Name;
};

// Bytes per element of a dtype the format defines, 0 for one it does not.
std::size_t DtypeSize(const std::string& dtype);

} // namespace velorin::net
