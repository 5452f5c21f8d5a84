// The HXJSON_ layer: trees and texts as a host sees them, and the hooks that
// the reports are allocated with.
#include "support/hex.hpp"

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using veltra::test::Bytes;
using veltra::test::hex;

namespace {

// The light timer report of a type-4 frame.
const Bytes kTimerFrame = hex("41 00 00 6e 34 00 8a 01 64 bd 16 45 f6 e2 1a 00");
// Each timer is three bytes, lowest first. bd 16 45 reads as 0x4516BD: bit 0 is enable (1), bits 1
// to 6 the start minute (30), bits 7 to 12 the end minute (45), bits 13 to 17 the start hour (8)
// and bits 18 to 22 the end hour (17), hence 08:30 to 17:45. The address 308 is 0x134, made of the
// low nibble of the first frame byte, 1, and the first payload byte, 0x34.
const std::string kTimerReport =
    R"({"type":3,"subType":10,"addr":308,"onoff":1,"out_bri":100,"timers":[)"
    R"({"enable":1,"start":"08:30","end":"17:45"},{"enable":0,"start":"23:59","end":"06:05"}]})";

char *timer_report() {
    // Header and payload go in separately: 4 bytes, then the remaining 12. The caller owns the
    // returned text and must release it.
    return analyzeHarbexProtocol(kTimerFrame.data(), kTimerFrame.data() + 4, 12, global_keys);
}

// Prints a tree and releases the text.
std::string printed(const HXJSON *node) {
    // The text comes from the allocation hook in force but is released with std::free, so use this
    // only while that hook hands out malloc memory. A failed print gives the same "null" as a JSON
    // null node.
    char *text = HXJSON_PrintUnformatted(node);
    if (text == nullptr) return "null";
    std::string s{text};
    std::free(text);
    return s;
}

// Allocation and release through malloc and free, counted.
struct Counts {
    int allocs = 0;
    int frees = 0;
    // Allocations minus releases; 0 once every counted block has been returned.
    int live = 0;
};
// The hooks are plain function pointers without a context argument, so the counters have to be
// global.
Counts counts;

void *counting_malloc(std::size_t size) {
    ++counts.allocs;
    ++counts.live;
    return std::malloc(size);
}

void counting_free(void *pointer) {
    if (pointer == nullptr) return;
    ++counts.frees;
    --counts.live;
    std::free(pointer);
}

class Hooks : public testing::Test {
  protected:
    void SetUp() override { counts = {}; }
    // Runs even when an ASSERT ends a test early, so the counting hooks never leak into the next
    // test.
    void TearDown() override { HXJSON_InitHooks(nullptr); }
};

TEST(JsonTree, ReportParsesIntoNodesAndPrintsBackTheSameText) {
    char *report = timer_report();
    ASSERT_NE(report, nullptr);
    HXJSON *root = HXJSON_Parse(report);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->type, HXJSON_Object);
    EXPECT_EQ(HXJSON_GetArraySize(root), 6);

    const HXJSON *type = HXJSON_GetObjectItem(root, "type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->type, HXJSON_Number);
    EXPECT_EQ(type->valueint, 3);
    EXPECT_EQ(type->valuedouble, 3.0);
    EXPECT_STREQ(type->string, "type");
    // Only prev wraps around, so a backward walk has to stop at the first item rather than wait
    // for null.
    EXPECT_STREQ(type->prev->string, "timers") << "a first item's prev is the last item";
    EXPECT_STREQ(type->next->string, "subType");
    EXPECT_EQ(type->next->prev, type);

    const HXJSON *timers = HXJSON_GetObjectItem(root, "timers");
    ASSERT_NE(timers, nullptr);
    EXPECT_EQ(timers->type, HXJSON_Array);
    EXPECT_EQ(HXJSON_GetArraySize(timers), 2);
    const HXJSON *start = HXJSON_GetObjectItem(HXJSON_GetArrayItem(timers, 1), "start");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->type, HXJSON_String);
    EXPECT_STREQ(start->valuestring, "23:59");
    EXPECT_EQ(HXJSON_GetArrayItem(timers, 2), nullptr);

    // The left side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(printed(root), report);
    char *formatted = HXJSON_Print(root);
    ASSERT_NE(formatted, nullptr);
    EXPECT_NE(std::strstr(formatted, "{\n\t\"type\":\t3,\n\t\"subType\":\t10,"), nullptr)
        << formatted;
    std::free(formatted);
    HXJSON_Delete(root);
    std::free(report);
}

TEST(JsonTree, MemberLookupIgnoresLetterCase) {
    char *report = timer_report();
    HXJSON *root = HXJSON_Parse(report);
    ASSERT_NE(root, nullptr);
    for (const char *name : {"subType", "SUBTYPE", "subtype", "SubType"}) {
        const HXJSON *sub_type = HXJSON_GetObjectItem(root, name);
        ASSERT_NE(sub_type, nullptr) << name;
        EXPECT_EQ(sub_type->valueint, 10) << name;
    }
    // Only letter case is ignored; an underscore still makes a different name.
    EXPECT_EQ(HXJSON_GetObjectItem(root, "sub_type"), nullptr);
    HXJSON_Delete(root);
    std::free(report);
}

TEST(JsonTree, ParseFailuresAndOptions) {
    const char *broken = R"({"a":1,"b":})";
    EXPECT_EQ(HXJSON_Parse(broken), nullptr);
    const char *error = HXJSON_GetErrorPtr();
    ASSERT_NE(error, nullptr);
    // Offset 11 is the closing brace, right after the colon at offset 10, where a value had to
    // start.
    EXPECT_EQ(error, broken + 11) << "stops at the missing value";

    const char *trailing = R"({"a":1} x)";
    // The last argument demands that nothing but the value is in the text, so the x makes the
    // parse fail. With 0 the same text parses and end points just past the closing brace, at
    // offset 7.
    EXPECT_EQ(HXJSON_ParseWithOpts(trailing, nullptr, 1), nullptr);
    const char *end = nullptr;
    HXJSON *value = HXJSON_ParseWithOpts(trailing, &end, 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(end, trailing + 7);
    HXJSON_Delete(value);

    // A writable array and not a literal, because minifying edits the text in place. The space
    // inside "x y" must survive.
    char text[] = "{ \"a\" : [1, 2] /* note */ , \"b\" : \"x y\" }";
    HXJSON_Minify(text);
    EXPECT_STREQ(text, R"({"a":[1,2],"b":"x y"})");
}

TEST(JsonTree, BuildEditAndDuplicate) {
    HXJSON *root = HXJSON_CreateObject();
    HXJSON_AddItemToObject(root, "n", HXJSON_CreateNumber(-2.5));
    HXJSON_AddItemToObject(root, "s", HXJSON_CreateString("a\"b"));
    HXJSON_AddItemToObject(root, "t", HXJSON_CreateTrue());
    HXJSON_AddItemToObject(root, "f", HXJSON_CreateFalse());
    HXJSON_AddItemToObject(root, "z", HXJSON_CreateNull());
    HXJSON_AddItemToObject(root, "b", HXJSON_CreateBool(7));
    const int ints[] = {1, 2, 3};
    HXJSON *list = HXJSON_CreateIntArray(ints, 3);
    // The root now owns the list, but the pointer stays usable for the edits below and must not be
    // deleted separately.
    HXJSON_AddItemToObject(root, "i", list);
    EXPECT_EQ(printed(root), R"({"n":-2.5,"s":"a\"b","t":true,"f":false,"z":null,"b":true,)"
                             R"("i":[1,2,3]})");

    // Step by step, [1,2,3] becomes [1,9,3], then [9,3], then [3] with the 9 detached. Adding it
    // back at the end gives [3,9].
    HXJSON_ReplaceItemInArray(list, 1, HXJSON_CreateNumber(9));
    HXJSON_DeleteItemFromArray(list, 0);
    HXJSON *nine = HXJSON_DetachItemFromArray(list, 0);
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(nine->valueint, 9);
    HXJSON_AddItemToArray(list, nine);
    EXPECT_EQ(printed(list), "[3,9]");

    HXJSON_ReplaceItemInObject(root, "s", HXJSON_CreateString("x"));
    // Upper-case names find the lower-case members "t" and "z", so removal matches like lookup
    // does. A detached item belongs to the caller, hence the separate delete.
    HXJSON_DeleteItemFromObject(root, "T");
    HXJSON *gone = HXJSON_DetachItemFromObject(root, "Z");
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->type, HXJSON_NULL);
    HXJSON_Delete(gone);
    EXPECT_EQ(printed(root), R"({"n":-2.5,"s":"x","f":false,"b":true,"i":[3,9]})");

    HXJSON *copy = HXJSON_Duplicate(root, 1);
    EXPECT_EQ(printed(copy), printed(root));
    // A 0 copies the node without its children, so the object prints empty.
    HXJSON *shallow = HXJSON_Duplicate(root, 0);
    EXPECT_EQ(printed(shallow), "{}");
    HXJSON_Delete(shallow);

    // References print like their item and leave it to its owner.
    HXJSON *refs = HXJSON_CreateArray();
    HXJSON_AddItemReferenceToArray(refs, copy);
    // The root now reaches the list twice, as owner under "i" and by reference under "r". Deleting
    // the root must release the list once only.
    HXJSON_AddItemReferenceToObject(root, "r", list);
    std::string wrapped = "[";
    wrapped += printed(copy);
    wrapped += "]";
    EXPECT_EQ(printed(refs), wrapped);
    // The flag shares the type field with the item's own type, so the type has to be masked before
    // it is compared.
    EXPECT_EQ(HXJSON_GetArrayItem(refs, 0)->type & HXJSON_IsReference, HXJSON_IsReference);
    EXPECT_EQ(printed(HXJSON_GetObjectItem(root, "r")), "[3,9]");
    // The reference goes first, while the tree it points to still exists; the copy is then deleted
    // by its owner.
    HXJSON_Delete(refs);
    HXJSON_Delete(copy);
    HXJSON_Delete(root);
}

TEST(JsonTree, NumberAndTextArrays) {
    // 0.25 and 0.5 are exact in binary, so no rounding digits can appear in the printed text.
    // Whole values such as 1e3 print without a fraction.
    const float floats[] = {0.25f, -1.0f};
    const double doubles[] = {0.5, 1e3};
    const char *const texts[] = {"a", "", "c"};
    for (auto [node, text] : {std::pair{HXJSON_CreateFloatArray(floats, 2), "[0.25,-1]"},
                              std::pair{HXJSON_CreateDoubleArray(doubles, 2), "[0.5,1000]"},
                              std::pair{HXJSON_CreateStringArray(texts, 3), R"(["a","","c"])"}}) {
        EXPECT_EQ(printed(node), text);
        HXJSON_Delete(node);
    }
}

TEST_F(Hooks, ReportsAllocateThroughInstalledHooks) {
    HXJSON_Hooks hooks{counting_malloc, counting_free};
    HXJSON_InitHooks(&hooks);
    char *report = timer_report();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report, kTimerReport);
    EXPECT_GE(counts.allocs, 1);
    // The nodes built on the way to the text must all have been released again by now.
    EXPECT_EQ(counts.live, 1) << "only the text outlives the call";
    counting_free(report);
    EXPECT_EQ(counts.live, 0);
}

TEST_F(Hooks, NullRecordRestoresMallocAndFree) {
    HXJSON_Hooks hooks{counting_malloc, counting_free};
    HXJSON_InitHooks(&hooks);
    HXJSON_InitHooks(nullptr);
    char *report = timer_report();
    ASSERT_NE(report, nullptr);
    std::free(report);
    // Creating and deleting a node exercises both functions, so either hook still in force would
    // show in the counts.
    HXJSON_Delete(HXJSON_CreateObject());
    EXPECT_EQ(counts.allocs, 0);
    EXPECT_EQ(counts.frees, 0);
}

TEST_F(Hooks, NullMemberRestoresThatFunctionAlone) {
    HXJSON_Hooks hooks{counting_malloc, counting_free};
    HXJSON_InitHooks(&hooks);

    HXJSON_Hooks only_release{nullptr, counting_free};
    // A new record replaces the old one as a whole. The null member does not keep counting_malloc,
    // which was in force until here.
    HXJSON_InitHooks(&only_release);
    HXJSON *node = HXJSON_CreateObject();
    HXJSON_Delete(node);
    EXPECT_EQ(counts.allocs, 0) << "allocation is malloc again";
    EXPECT_EQ(counts.frees, 1);

    // The node above was released by the counting function without a counted allocation, which
    // left live at -1.
    counts = {};
    HXJSON_Hooks only_alloc{counting_malloc, nullptr};
    HXJSON_InitHooks(&only_alloc);
    char *report = timer_report();
    ASSERT_NE(report, nullptr);
    EXPECT_GE(counts.allocs, 1);
    EXPECT_EQ(counts.frees, 0) << "release is free again";
    std::free(report);
}

} // namespace
