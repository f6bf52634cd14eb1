/*
 * Tests the bencode decoder and the BValue tree. It checks which byte forms BDecode accepts and
 * how they re-encode, that it stops after one value, and that it leaves its output as it was on
 * failure. It also checks that nesting is limited, that huge lengths are refused before
 * allocating, and that the raw span of a top-level "info" value is reported. Further tests cover
 * ordered and sorted dictionaries, typed lookups that give defaults or null for the wrong kind,
 * saving a tree to a file, and random trees that re-encode to the same bytes.
 */
#include "bencode/bvalue.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "allocation_probe.h"
#include "os/file.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using namespace std::string_literals;

// Decodes the whole text; nullopt on failure, else how many bytes the value took.
std::optional<size_t> Decode(std::string_view text, BValue& out,
                             std::string_view* info_span = nullptr) {
    // BDecode returns the position just past the value, or null on failure, so the difference from
    // the start is the number of bytes used; e.g. "i1exyz" gives 3.
    const char* next = BDecode(text.data(), text.data() + text.size(), out, info_span);
    if (!next) return std::nullopt;
    return static_cast<size_t>(next - text.data());
}

// One decoder case; encoded is compared only when ok, so refused inputs leave it empty.
struct DecodeCase {
    std::string input;
    bool ok;
    std::string encoded;  // what the decoded value encodes to (when ok)
};

TEST(BDecodeTest, AcceptsAndRefusesTheDocumentedForms) {
    const DecodeCase cases[] = {
        // Integers: canonical forms only, 64-bit range.
        {"i0e", true, "i0e"},
        {"i42e", true, "i42e"},
        {"i-42e", true, "i-42e"},
        {"i-9223372036854775808e", true, "i-9223372036854775808e"},
        {"i9223372036854775807e", true, "i9223372036854775807e"},
        {"ie", false, ""},
        {"i-e", false, ""},
        {"i-0e", false, ""},
        {"i03e", false, ""},
        {"i00e", false, ""},
        {"i42", false, ""},
        {"i4x2e", false, ""},
        {"i+1e", false, ""},
        {"i", false, ""},
        // Strings: leading zeros in the length are accepted, short data is not.
        {"0:", true, "0:"},
        {"4:spam", true, "4:spam"},
        {"03:abc", true, "3:abc"},
        {"4:abc", false, ""},
        {"3abc", false, ""},
        {"3", false, ""},
        {"-1:a", false, ""},
        {"3:a\0c"s, true, "3:a\0c"s},
        // A length that does not fit in 32 bits is refused, not wrapped (2^32 + 1 would be 1).
        {"4294967297:a", false, ""},
        {"99999999999999999999999:a", false, ""},
        // Lists and dictionaries.
        {"le", true, "le"},
        {"li1e4:spamlee", true, "li1e4:spamlee"},
        {"l", false, ""},
        {"li1e", false, ""},
        {"l4:abc", false, ""},
        {"de", true, "de"},
        {"d1:bi1e1:ai2ee", true, "d1:bi1e1:ai2ee"},  // input order is kept
        {"d1:ai1e1:ai2ee", true, "d1:ai1e1:ai2ee"},  // repeated keys are kept
        {"d1:a", false, ""},
        {"d1:ai1e", false, ""},
        {"d1:ae", false, ""},
        {"di1ei2ee", false, ""},             // keys must be strings
        {"dle1:ae", false, ""},              // keys must be strings
        {"d3:a\0bi1ee"s, true, "d1:ai1ee"},  // a key ends at its NUL byte
        // Other first bytes.
        {"", false, ""},
        {"x", false, ""},
        {"e", false, ""},
        {":", false, ""},
    };
    for (const DecodeCase& c : cases) {
        // PrintToString shows inputs holding NUL or other unprintable bytes escaped in a failure
        // message.
        SCOPED_TRACE(testing::PrintToString(c.input));
        BValue v;
        auto used = Decode(c.input, v);
        EXPECT_EQ(used.has_value(), c.ok);
        // An accepted input must use every byte and re-encode to the expected form, which differs
        // from the input where the decoder normalises, as "03:abc" to "3:abc".
        if (!used || !c.ok) continue;
        EXPECT_EQ(*used, c.input.size());
        EXPECT_EQ(BEncode(v), c.encoded);
    }
}

TEST(BDecodeTest, StopsAfterOneValueAndLeavesTheRestAlone) {
    BValue v;
    EXPECT_EQ(Decode("i1exyz", v), 3u);
    EXPECT_EQ(Decode("4:spamtrailing", v), 6u);
    EXPECT_EQ(v.string(), "spam");
}

TEST(BDecodeTest, FailureLeavesTheOutputAsItWas) {
    // An open list, an open dictionary, a list without its end, an integer without its 'e', and a
    // string shorter than its length.
    for (const char* bad : {"l", "d1:a", "li1ei2e", "i12", "5:abc"}) {
        BValue v;
        // 7 is a marker: after each refused decode v must still be that integer.
        BSetInt64(v, 7);
        EXPECT_FALSE(Decode(bad, v)) << bad;
        ASSERT_TRUE(v.IsInteger());
        EXPECT_EQ(v.integer(), 7);
    }
}

TEST(BDecodeTest, NestingIsLimited) {
    // Builds depth nested containers: for 'l' that many l's then e's; for 'd' each level is a key
    // "a" holding the next, e.g. depth 2 gives d1:ad1:ai0eee.
    auto nested = [](int depth, char open) {
        std::string s(depth, open);
        if (open == 'd') {
            // d1:ad1:a...i0e...ee
            s.clear();
            for (int i = 0; i < depth; ++i)
                s += "d1:a";
            s += "i0e";
        }
        s += std::string(depth, 'e');
        return s;
    };
    for (char open : {'l', 'd'}) {
        BValue v;
        // Exactly kBDecodeMaxDepth levels decode and one more is refused.
        EXPECT_TRUE(Decode(nested(kBDecodeMaxDepth, open), v)) << open;
        EXPECT_FALSE(Decode(nested(kBDecodeMaxDepth + 1, open), v)) << open;
        // Far deeper than any stack could take recursively.
        EXPECT_FALSE(Decode(nested(1'000'000, open), v)) << open;
    }
}

TEST(BDecodeTest, HostileLengthIsRefusedBeforeAllocating) {
    // Each text claims billions of bytes but holds almost none, the last one inside a list; the
    // probe shows no block of 4096 bytes or more was made before the refusal.
    for (const char* text : {"4294967295:abc", "4294967295:", "2000000000:x", "l4000000000:e"}) {
        BValue v;
        test::AllocationProbe probe;
        EXPECT_FALSE(Decode(text, v)) << text;
        EXPECT_LT(probe.largest(), 4096u) << text;
    }
}

TEST(BDecodeTest, InfoSpanCoversTheTopLevelInfoValue) {
    struct Case {
        std::string input;
        std::string span;  // "-" when the span must stay as initialised
    } const cases[] = {
        {"d4:infod6:lengthi1eee", "d6:lengthi1ee"},
        {"d8:announce3:url4:info03:abce", "03:abc"},  // raw bytes, not a re-encoding
        {"d1:ad4:infoi1eee", "-"},                    // nested: not the top level
        {"ld4:infoi1eee", "-"},                       // top level is not a dictionary
        {"d4:infoi1e4:infoi2ee", "i2e"},              // the last occurrence wins
        {"d5:info\0i1ee"s, "-"},                      // "info\0" is not "info"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        BValue v;
        // Starts as "-" so the cases where no top-level info is found show the span left
        // untouched.
        std::string_view span = "-";
        ASSERT_TRUE(Decode(c.input, v, &span));
        EXPECT_EQ(span, c.span);
        if (c.span != "-") {
            // The span points into the input.
            EXPECT_GE(span.data(), c.input.data());
            EXPECT_LE(span.data() + span.size(), c.input.data() + c.input.size());
        }
    }
}

TEST(BValueTest, DecodedDictionaryKeepsOrderAndFindsEveryKey) {
    const std::string text = "d1:bi1e1:ai2ee";
    BValue v;
    ASSERT_TRUE(Decode(text, v));
    ASSERT_EQ(v.dict().size(), 2u);
    // dict() keeps the decoded entries in input order, so "b" comes first though it sorts after
    // "a".
    EXPECT_EQ(v.dict()[0].key, "b");
    EXPECT_EQ(v.dict()[1].key, "a");
    EXPECT_EQ(BDictGetInt(v, "b", 0), 1);
    EXPECT_EQ(BDictGetInt(v, "a", 0), 2);
    EXPECT_EQ(BEncode(v), text);

    BValue repeated;
    ASSERT_TRUE(Decode("d1:ai1e1:ai2ee", repeated));
    EXPECT_EQ(BDictGetInt(repeated, "a", 0), 1);  // the first entry
}

TEST(BValueTest, DictSetKeepsKeysSortedAndUnique) {
    BValue d;
    BMakeDict(d);
    // BDictSet keeps entries in sorted byte order whatever the order of calls: "ab" lands between
    // "a" and "b".
    BSetInt(BDictSet(d, "b"), 1);
    BSetInt(BDictSet(d, "a"), 2);
    BSetString(BDictSet(d, "\xff"), "high");  // unsigned byte order: after "b"
    BSetInt(BDictSet(d, "ab"), 3);
    // The literal is split because "\xff4" would be read as a single hex escape.
    EXPECT_EQ(BEncode(d),
              "d1:ai2e2:abi3e1:bi1e1:\xff"
              "4:highe");
    // Setting an existing key replaces its value without adding an entry.
    BSetString(BDictSet(d, "a"), "x");
    EXPECT_EQ(d.dict().size(), 4u);
    EXPECT_EQ(BEncode(d),
              "d1:a1:x2:abi3e1:bi1e1:\xff"
              "4:highe");
    // Keys are texts: a NUL ends one.
    BSetInt(BDictSet(d, "b\0zzz"s), 9);
    // The key "b\0zzz" is cut at the NUL to "b", so it replaces that entry's 1 with 9 rather than
    // adding a fifth.
    EXPECT_EQ(d.dict().size(), 4u);
    EXPECT_EQ(BDictGetInt(d, "b", 0), 9);
}

TEST(BValueTest, TypedLookups) {
    BValue v;
    ASSERT_TRUE(
        Decode("d3:big"
               "i4294967301e"
               "3:neg"
               "i-1e"
               "3:str"
               "19:0123456789012345678"
               "4:listl1:xi1ee"
               "4:dictdee",
               v));
    EXPECT_EQ(BDictGetInt(v, "big", -7), 5);  // the low 32 bits of 2^32 + 5
    // 4294967301 is 2^32 + 5; the 64-bit lookup returns it whole.
    EXPECT_EQ(BDictGetInt64(v, "big", -7), 4294967301);
    EXPECT_EQ(BDictGetInt(v, "neg", 0), -1);
    EXPECT_EQ(BDictGetInt(v, "str", -7), -7);  // wrong kind gives the default
    EXPECT_EQ(BDictGetInt64(v, "missing", -7), -7);

    // The string is 19 bytes: asked with length 20 the lookup finds nothing, and with 19 it finds
    // the string.
    EXPECT_EQ(BDictGetStringN(v, "str", 20), nullptr);
    ASSERT_NE(BDictGetStringN(v, "str", 19), nullptr);
    EXPECT_EQ(BDictGetString(v, "list"), nullptr);

    EXPECT_EQ(BDictGetList(v, "dict"), nullptr);
    EXPECT_EQ(BDictGetDict(v, "list"), nullptr);
    const BValue* list = BDictGetList(v, "list");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(BListGetString(*list, 0), nullptr);
    EXPECT_EQ(*BListGetString(*list, 0), "x");
    // Index 1 holds an integer, 0 a string, and 5 lies past the two elements, so each of these
    // typed list lookups gives null.
    EXPECT_EQ(BListGetString(*list, 1), nullptr);
    EXPECT_EQ(BListGetDict(*list, 0), nullptr);
    EXPECT_EQ(BListGetList(*list, 5), nullptr);
    EXPECT_NE(BDictGetDict(v, "dict"), nullptr);

    BValue not_a_dict;
    BSetInt(not_a_dict, 1);
    EXPECT_EQ(BDictFind(not_a_dict, "x"), nullptr);
}

TEST(BValueTest, BuiltTreeRoundTripsThroughAFile) {
    BValue root;
    BMakeDict(root);
    BSetInt64(BDictSet(root, "int64"), -(int64_t{1} << 40));
    BSetInt(BDictSet(root, "int32"), -5);  // sign-extended
    BSetString(BDictSet(root, "bytes"), "\0\x01\xfe"s);
    BValue& list = BDictSet(root, "list");
    BMakeList(list);
    BSetString(BListAppend(list), "a");
    BMakeDict(BListAppend(list));
    BMakeList(BListAppend(list));
    // Keys come out sorted (bytes, int32, int64, list) whatever order they were set in, and the
    // string keeps its NUL and high bytes.
    const std::string encoded = BEncode(root);
    EXPECT_EQ(encoded,
              "d5:bytes3:\0\x01\xfe"
              "5:int32i-5e5:int64i-1099511627776e4:listl1:adeleee"s);

    test::TempDir dir;
    const std::string path = dir / "tree.dat";
    // The longer old contents make sure the save replaces the file whole: any leftover tail would
    // fail the comparison below.
    ASSERT_TRUE(FileWriteAll(path, std::string("old and longer contents")));
    ASSERT_TRUE(BSaveFile(root, path));
    EXPECT_FALSE(PathExists(path + ".tmp"));
    auto bytes = FileReadAll(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, encoded);
    BValue back;
    ASSERT_EQ(Decode(*bytes, back), bytes->size());
    EXPECT_EQ(BEncode(back), encoded);

    // The save fails when the parent folder does not exist.
    EXPECT_FALSE(BSaveFile(root, dir / "missing-dir/tree.dat"));
}

// Random trees encode, decode and encode again to the same bytes.
TEST(BValueTest, RandomTreesRoundTrip) {
    std::mt19937 rng(12345);
    auto fill = [&](auto& self, BValue& slot, int depth) -> void {
        // Up to depth 4 a slot may be any of the four kinds; deeper, only an integer or a string,
        // so containers nest at most five deep.
        switch (depth > 4 ? rng() % 2 : rng() % 4) {
            case 0: {
                // rng() gives 32 bits and the shift is at most 30, so n stays below 2^62 and its
                // negation fits in int64_t.
                int64_t n = static_cast<int64_t>(rng()) << (rng() % 31);
                BSetInt64(slot, rng() % 2 ? -n : n);
                break;
            }
            case 1: {
                std::string s(rng() % 40, '\0');
                for (char& c : s)
                    c = static_cast<char>(rng());
                BSetString(slot, s);
                break;
            }
            case 2:
                BMakeList(slot);
                for (unsigned i = rng() % 6; i > 0; --i)
                    self(self, BListAppend(slot), depth + 1);
                break;
            default:
                BMakeDict(slot);
                for (unsigned i = rng() % 6; i > 0; --i) {
                    // Keys of 0 to 4 bytes, each byte from 1 to 255, so no NUL cuts one short;
                    // equal keys just replace the earlier value.
                    std::string key(rng() % 5, 'k');
                    for (char& c : key)
                        c = static_cast<char>(1 + rng() % 255);
                    self(self, BDictSet(slot, key), depth + 1);
                }
        }
    };
    for (int round = 0; round < 200; ++round) {
        BValue tree;
        fill(fill, tree, 0);
        const std::string once = BEncode(tree);
        BValue back;
        ASSERT_EQ(Decode(once, back), once.size());
        EXPECT_EQ(BEncode(back), once);
    }
}

}  // namespace
}  // namespace kv
