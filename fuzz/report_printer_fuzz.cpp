// The report printer against cJSON_PrintUnformatted on trees built from the
// input (see TreeOp): the same text or both NULL, for every tree; and a
// failing allocation gives NULL.
#include "fuzz_input.hpp"
#include "json/report_printer.hpp"

#include <cjson/cJSON.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

using namespace veltra::harness;

namespace {

// Deeper trees would only test the stack, for both printers alike.
constexpr int kMaxDepth = 500;
// 2 to the power 53: up to here a double holds every integer exactly, and above it the odd ones
// are lost.
constexpr double kTwo53 = 9007199254740992.0;

// Values at the edges of number formatting: signed zero, the int range, integers too large to be
// exact, and NaN and infinities, which JSON cannot express. As a double, kTwo53 + 1 rounds back to
// kTwo53.
const double kSpecialNumbers[] = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.5,
                                  0.1,
                                  0.1 + 0.2,
                                  1e15 - 1,
                                  1e15,
                                  1e15 + 1,
                                  -1e15,
                                  1e16,
                                  kTwo53 - 1,
                                  kTwo53,
                                  kTwo53 + 1,
                                  -kTwo53 - 2,
                                  2147483647.0,
                                  2147483648.0,
                                  -2147483649.0,
                                  1e-7,
                                  1e300,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
// Centres for kTreeNearTurn, which moves up to 128 away from them. At 1e17 doubles are 16 apart,
// so small offsets vanish there.
const double kTurns[] = {0.0, 1e15, kTwo53, 2147483648.0, 1e16, 1e17};

// Reads the program; past its end every byte is 0, which builds nulls and
// empty containers, so every tree is finite.
class Program {
  public:
    Program(const std::uint8_t *data, std::size_t size) : at_(data), end_(data + size) {}
    std::uint8_t byte() { return at_ < end_ ? *at_++ : 0; }
    // A length byte, then that many characters, or fewer if the input ends first: length 5 with 2
    // bytes left gives 2 characters. Bytes of 0x80 and up are kept, so the text need not be valid
    // UTF-8.
    std::string text() {
        std::string s;
        for (int n = byte(); n > 0 && at_ < end_; --n) {
            const char c = static_cast<char>(byte());
            s += c == '\0' ? '\x01' : c; // a node's text ends at its NUL
        }
        return s;
    }

  private:
    const std::uint8_t *at_;
    const std::uint8_t *end_;
};

// Declared early because add and build call each other.
cJSON *build(Program &in, int depth);

// Adds 0 to 7 children, which the container then owns. For an object the name is read before its
// value; names may repeat, and cJSON keeps both members.
void add(cJSON *container, Program &in, int depth) {
    const bool object = cJSON_IsObject(container);
    for (int n = in.byte() % 8; n > 0; --n) {
        const std::string name = object ? in.text() : std::string();
        cJSON *item = build(in, depth + 1);
        if (object) {
            cJSON_AddItemToObject(container, name.c_str(), item);
        } else {
            cJSON_AddItemToArray(container, item);
        }
    }
}

cJSON *build(Program &in, int depth) {
    const int op = in.byte() % kTreeOps;
    switch (op) {
    case kTreeTrue:
        return cJSON_CreateTrue();
    case kTreeFalse:
        return cJSON_CreateFalse();
    case kTreeRawDouble: {
        std::uint64_t bits = 0;
        // The first byte is the lowest, whatever the machine's byte order: six 00 bytes, then F0
        // 3F, give 1.0. Any bit pattern can come out, NaN included.
        for (int i = 0; i < 8; ++i)
            bits |= std::uint64_t{in.byte()} << (8 * i);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return cJSON_CreateNumber(value);
    }
    case kTreeSpecialNumber:
        return cJSON_CreateNumber(kSpecialNumbers[in.byte() % std::size(kSpecialNumbers)]);
    case kTreeNearTurn: {
        const double turn = kTurns[in.byte() % std::size(kTurns)];
        const auto offset = static_cast<std::int8_t>(in.byte());
        // A negative offset also flips the sign: 1e15 with 3 gives 1e15 + 3, with -3 it gives
        // -(1e15 - 3), so both sides of the turn and both signs are reached.
        return cJSON_CreateNumber((offset < 0 ? -1 : 1) * (turn + offset));
    }
    case kTreeSmallInteger: {
        // Read in a statement of its own, because the operands of | have no fixed order and the
        // two bytes could swap. FF FF gives -1.
        const auto low = in.byte();
        const auto value = static_cast<std::int16_t>(low | in.byte() << 8);
        return cJSON_CreateNumber(value);
    }
    case kTreeString:
        return cJSON_CreateString(in.text().c_str());
    case kTreeRaw:
        // cJSON prints raw text as it stands, without quotes or escapes, so the output need not be
        // valid JSON.
        return cJSON_CreateRaw(in.text().c_str());
    case kTreeArray:
    case kTreeObject: {
        if (depth >= kMaxDepth) return cJSON_CreateNull();
        cJSON *container = op == kTreeArray ? cJSON_CreateArray() : cJSON_CreateObject();
        add(container, in, depth);
        return container;
    }
    case kTreeDeepChain: {
        // Cut to the depth still left: at depth 0 a byte of 255 asks for 510 levels and gets 500,
        // while a byte of 0 gives a null.
        const int levels = std::min(in.byte() * 2, kMaxDepth - depth);
        if (levels <= 0) return cJSON_CreateNull();
        cJSON *top = cJSON_CreateArray();
        cJSON *at = top;
        for (int i = 1; i < levels; ++i) {
            // With top as level 0, levels 3, 6, 9 and so on are objects and the others arrays.
            // cJSON_AddItemToObject appends to an array as well, so array items here carry a name
            // that must not be printed.
            cJSON *inner = i % 3 == 0 ? cJSON_CreateObject() : cJSON_CreateArray();
            cJSON_AddItemToObject(at, "k", inner);
            at = inner;
        }
        // Built at the chain's full depth, so a container nested here still counts towards
        // kMaxDepth.
        cJSON_AddItemToObject(at, "leaf", build(in, depth + levels));
        return top;
    }
    // cJSON has no text for this type and gives NULL for the whole tree, which is how the case of
    // both printers giving NULL is reached.
    case kTreeUnprintable: {
        cJSON *node = cJSON_CreateNull();
        node->type = cJSON_Invalid;
        return node;
    }
    default:
        return cJSON_CreateNull();
    }
}

// Every allocation fails.
void *no_memory(std::size_t) {
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Program in{data, size};
    cJSON *tree = build(in, 0);
    char *reference = cJSON_PrintUnformatted(tree);
    char *ours = veltra::json::print_unformatted(tree);
    if (reference == nullptr || ours == nullptr) {
        // Holds only if both are NULL; otherwise the message shows the text that one of them gave.
        require(reference == ours, "one printer gives no text:", reference ? reference : ours);
    } else {
        require(std::strcmp(reference, ours) == 0, "the printers differ; cJSON gives", reference);
    }
    cJSON_free(reference);
    cJSON_free(ours);

    cJSON_Hooks failing{no_memory, std::free};
    // The hooks are global to cJSON, so they change only after the tree is built and both texts
    // are freed. With a malloc of its own set, cJSON stops using realloc too, so growing a buffer
    // cannot get round no_memory.
    cJSON_InitHooks(&failing);
    char *none = veltra::json::print_unformatted(tree);
    // NULL brings back malloc and free. This comes before the check, as the next input's tree
    // could not be built with the failing hook in place.
    cJSON_InitHooks(nullptr);
    require(none == nullptr, "a failing allocation gives a text");
    cJSON_Delete(tree);
    return 0;
}
