// What the fuzz targets and the seed generator agree on: the network key the
// decoding targets run with, and the checks every report text must pass.
#pragma once

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veltra::harness {

// Seeds of the decoding targets are scrambled with this key.
inline constexpr std::uint8_t kFuzzKey[4] = {0x3C, 0x5A, 0x96, 0xE1};

// The commands target's input: command index, flags, network key, then the
// command's arguments in InputSource's format, then a packet mode.
inline constexpr std::size_t kCommandHeadLen = 6;
inline constexpr std::uint8_t kFlagScramble = 0x01;

// Aborts with a message that says which promise broke.
[[noreturn]] inline void fail(const char *what, const char *detail = "") {
    std::fprintf(stderr, "veltra fuzz: %s %s\n", what, detail);
    std::abort();
}

inline void require(bool ok, const char *what, const char *detail = "") {
    if (!ok) fail(what, detail);
}

// The library's log lines would cost more than the code under test.
inline void silence_stdout() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence stdout");
}

// Start of a target that decodes: quiet, with the seeds' network key.
inline int start_decoding() {
    silence_stdout();
    veltra_variable_init(kFuzzKey, 1);
    return 0;
}

// A report is an unformatted JSON object that prints back to the same text.
inline void check_report(const char *text) {
    HXJSON *tree = HXJSON_Parse(text);
    require(tree != nullptr, "report does not parse:", text);
    require((tree->type & 0xFF) == HXJSON_Object, "report is not an object:", text);
    char *again = HXJSON_PrintUnformatted(tree);
    require(again != nullptr && std::strcmp(again, text) == 0, "report does not print back:", text);
    std::free(again);
    HXJSON_Delete(tree);
}

// Checks and releases a decoder's result; returns whether there was one.
inline bool take_report(char *text) {
    if (text == nullptr) return false;
    check_report(text);
    std::free(text);
    return true;
}

// Both texts present and equal, or the message; releases both.
inline void require_same_report(char *a, char *b, const char *what) {
    require(a != nullptr && b != nullptr, what, "(no report)");
    require(std::strcmp(a, b) == 0, what, a);
    check_report(a);
    std::free(a);
    std::free(b);
}

inline int header_type(const std::uint8_t *header) {
    return (header[0] >> 4) & 7;
}

// The report printer target's input is a program that builds a tree: each
// node starts with one of these bytes (modulo kTreeOps), then its operands.
enum TreeOp : std::uint8_t {
    kTreeNull,
    kTreeTrue,
    kTreeFalse,
    kTreeRawDouble,     // 8 bytes, little-endian bit pattern
    kTreeSpecialNumber, // 1 byte: which of the numbers where the text changes form
    kTreeNearTurn,      // 2 bytes: which turn, signed offset from it
    kTreeSmallInteger,  // 2 bytes, little-endian, signed
    kTreeString,        // 1 length byte, then that many bytes
    kTreeRaw,           // like a string, written into the text as it is
    kTreeArray,         // 1 count byte, then the items
    kTreeObject,        // 1 count byte, then (name as a string's operands, item) pairs
    kTreeDeepChain,     // 1 byte: levels / 2 of nested arrays and objects, then the leaf
    kTreeUnprintable,   // a node of no type
    kTreeOps
};

} // namespace veltra::harness
