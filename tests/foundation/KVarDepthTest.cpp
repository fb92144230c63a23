// Deeply nested values: the parser's nesting limit, and copying, comparing,
// writing and destroying trees far deeper than that, all on a thread with a
// small stack as the MIDI input threads have.
#include <gtest/gtest.h>

#include <functional>
#include <pthread.h>
#include <string>

#include "foundation/json/KVar.h"

using Kelo::KResult;
using Kelo::KString;
using Kelo::KVar;

namespace {

/** Runs work on a new thread with a 128 KB stack and waits for it. */
void runOnSmallStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // At 128 * 1024 bytes this stack cannot hold 200000 nested calls even at a few bytes per
    // frame, so the deep-tree test passes only if copying, comparing, writing and destroying do
    // not recurse once per level.
    pthread_attr_setstacksize(&attributes, 128 * 1024);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create takes, and
    // the std::function reaches it through the void* argument.
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)), 0);
    // The join keeps work and everything the lambdas capture by reference, such as result and v in
    // the first test, alive until the thread is done, and it makes those writes visible before the
    // caller reads them.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

KString repeated(const char* piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return KString(s.c_str());
}

// depth 2 gives "[[]]", so the text nests exactly depth arrays.
KString nestedArrays(int depth) { return repeated("[", depth) + repeated("]", depth); }
// depth 2 gives {"a":{"a":1}}: five characters opening each level, one closing brace per level,
// and the 1 at the bottom.
KString nestedObjects(int depth) { return repeated("{\"a\":", depth) + "1" + repeated("}", depth); }

}  // namespace

TEST(KVarDepth, ParserAcceptsNestingUpToTheLimitAndRefusesDeeper)
{
    const int limit = KVar::maxParseDepth;
    // The expected messages below quote 256, so they depend on this value.
    ASSERT_EQ(limit, 256);
    struct Case {
        const char* what;
        KString text;
        bool ok;
    } cases[] = {
        {"arrays at the limit", nestedArrays(limit), true},
        {"objects at the limit", nestedObjects(limit), true},
        {"arrays one deeper", nestedArrays(limit + 1), false},
        {"objects one deeper", nestedObjects(limit + 1), false},
        {"a million opening brackets", repeated("[", 1000000), false},
        {"a hundred thousand nested members", repeated("{\"a\":", 100000), false},
    };
    // The million-bracket and hundred-thousand-member texts never close, so these parses must stop
    // at the limit on the small stack; a stack overflow would end the whole test binary instead of
    // failing one case.
    for (const Case& c : cases) {
        KResult result;
        KVar v;
        runOnSmallStack([&] {
            result = v.parse(c.text);
        });
        EXPECT_EQ(result.ok(), c.ok) << c.what << ": " << result.message.c_str();
    }

    KVar v;
    KResult r = v.parse(nestedArrays(limit + 1));
    // The message quotes the text from the first bracket past the limit, cut to 20 characters, so
    // here it is the 257th '[' and 19 closing brackets.
    EXPECT_STREQ(r.message.c_str(), "Nesting depth exceeds 256 levels: \"[]]]]]]]]]]]]]]]]]]]\"");
    // parseDocument enforces the same limit and message as parse.
    r = v.parseDocument(nestedObjects(limit + 1));
    EXPECT_STREQ(r.message.c_str(), "Nesting depth exceeds 256 levels: \"{\"a\":1}}}}}}}}}}}}}}\"");
}

TEST(KVarDepth, TreesBuiltInCodeMayBeFarDeeperThanTheParserAllows)
{
    const int depth = 200000;
    runOnSmallStack([&] {
        KVar tree(KVar::KindArray);
        // Each turn moves the tree into a new outer array, so nothing is copied and the loop stays
        // linear; the result is depth + 1 nested arrays.
        for (int i = 0; i < depth; ++i) {
            KVar outer(KVar::KindArray);
            outer.append(std::move(tree));
            tree = std::move(outer);
        }
        // The copy and the comparison after it each walk all 200001 levels on the small stack.
        KVar copy(tree);
        EXPECT_TRUE(copy.equals(tree));

        // Following item 0 down to the empty innermost array and appending there makes the two
        // trees differ only at the very bottom, which equals has to reach.
        KVar* innermost = &copy;
        while (innermost->count() > 0)
            innermost = innermost->editItem(0);
        innermost->append(1);
        EXPECT_FALSE(copy.equals(tree));

        KString text = tree.toText(KVar::Compact);
        // Each of the depth + 1 arrays writes one '[' and one ']' with no blanks in Compact form:
        // 2 * 200001 = 400002 characters.
        EXPECT_EQ(text.length(), 2 * (depth + 1));
        EXPECT_TRUE(text.startsWith("[[[[") && text.endsWith("]]]]"));

        KVar deepObject(KVar::KindObject);
        for (int i = 0; i < depth; ++i) {
            KVar outer(KVar::KindObject);
            outer.setMember("a", std::move(deepObject));
            deepObject = std::move(outer);
        }
        // Each wrapping object writes {"a": and }, six characters, and the innermost empty object
        // writes {}: 6 * 200000 + 2 = 1200002.
        EXPECT_EQ(deepObject.toText(KVar::Compact).length(), 6 * depth + 2);
        // All four trees are destroyed here, on the small stack.
    });
}
