// The DLL's export table, read from the PE file itself: exactly the public
// header's functions plus the cJSON interface, nothing else, each by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "exportnames.h"
#include "testsupport.h"

namespace {

// Little-endian fields of a PE image as bytes on disk.
class PeFile {
public:
    // The whole image is held as a string, and every field read is bounds-checked against its
    // length.
    explicit PeFile(std::string bytes) : bytes_(std::move(bytes)) {}

    uint32_t U32(size_t at) const { return Read(at, 4); }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(Read(at, 2)); }

    // File offset of a relative virtual address, through the section table.
    size_t Offset(uint32_t rva) const {
        // Offset 0x3C holds the file offset of the "PE\0\0" signature. The section table follows
        // the 4-byte signature, the 20-byte file header and the optional header, whose size is
        // read at pe+20; the section count is at pe+6.
        size_t pe = U32(0x3C);
        size_t sections = pe + 24 + U16(pe + 20);
        for (uint16_t i = 0; i < U16(pe + 6); ++i) {
            size_t section = sections + i * 40u;
            uint32_t start = U32(section + 12);
            // Taking the larger of virtual size (8) and raw size (16) maps an RVA lying in either
            // range.
            uint32_t size = std::max(U32(section + 8), U32(section + 16));
            // Each section header is 40 bytes, with its virtual address at 12 and its raw-data
            // file offset at 20. Example: rva 0x2010 in a section starting at 0x2000 whose raw
            // data sits at 0x400 maps to 0x410.
            if (rva >= start && rva < start + size) return rva - start + U32(section + 20);
        }
        throw std::runtime_error("address outside every section");
    }

    std::string Text(size_t at) const {
        size_t end = bytes_.find('\0', at);
        if (end == std::string::npos) throw std::runtime_error("unterminated name");
        return bytes_.substr(at, end - at);
    }

    // The export directory's RVA: data directory 0 of a PE32+ header.
    uint32_t ExportDirectory() const {
        size_t pe = U32(0x3C);
        if (bytes_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) throw std::runtime_error("no PE header");
        size_t optional = pe + 24;
        if (U16(optional) != 0x20B) throw std::runtime_error("not a 64-bit image");
        // In a PE32+ optional header the data directories start at offset 112. The first 4 bytes
        // of entry 0 are the export directory's RVA.
        return U32(optional + 112);
    }

private:
    uint32_t Read(size_t at, int width) const {
        if (at + static_cast<size_t>(width) > bytes_.size()) throw std::runtime_error("read past the file");
        uint32_t value = 0;
        // Reading from the highest byte down and shifting left assembles a little-endian value;
        // for example, bytes 0B 02 give 0x20B.
        for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
        return value;
    }

    std::string bytes_;
};

struct ExportTable {
    std::string dllName;
    std::set<std::string> names;
    uint32_t functionCount = 0;
};

// The export directory fields used are the DLL name RVA at 12, the function count at 20, the name
// count at 24 and the RVA of the name-pointer array at 32. Each entry of that array is a 4-byte
// RVA of a zero-terminated name.
ExportTable ReadExports(const std::string& path) {
    PeFile pe(testsupport::ReadFile(path));
    size_t directory = pe.Offset(pe.ExportDirectory());
    ExportTable table;
    table.dllName = pe.Text(pe.Offset(pe.U32(directory + 12)));
    table.functionCount = pe.U32(directory + 20);
    uint32_t nameCount = pe.U32(directory + 24);
    size_t nameRvas = pe.Offset(pe.U32(directory + 32));
    for (uint32_t i = 0; i < nameCount; ++i) table.names.insert(pe.Text(pe.Offset(pe.U32(nameRvas + 4u * i))));
    return table;
}

TEST(ExportTable, HoldsTheHeaderAndCjsonByNameAndNothingElse) {
    ExportTable table = ReadExports(GLANBOX_LIBRARY_PATH);
    std::set<std::string> expected = exportnames::HeaderExports();
    ASSERT_FALSE(expected.empty());
    size_t headerCount = expected.size();
    expected.insert(std::begin(exportnames::kCjsonNames), std::end(exportnames::kCjsonNames));
    // The expected total proves the cJSON list adds 78 names and that none of them duplicates a
    // header export.
    ASSERT_EQ(expected.size(), headerCount + 78u);
    EXPECT_EQ(table.dllName, "GlanboxMsgHandle.dll");
    EXPECT_EQ(table.names, expected);
    // Every exported function has its name: nothing is exported by ordinal only.
    EXPECT_EQ(table.functionCount, table.names.size());
}

TEST(ExportTable, EveryExportResolvesThroughTheLoadedLibrary) {
    // This second test loads the DLL and resolves each name at run time, in addition to reading
    // the file's table.
    testsupport::Module library(GLANBOX_LIBRARY_PATH);
    for (const std::string& name : exportnames::HeaderExports()) EXPECT_NE(library.Find(name.c_str()), nullptr) << name;
    for (const char* name : exportnames::kCjsonNames) EXPECT_NE(library.Find(name), nullptr) << name;
}

}  // namespace
