#include "common/core/cfg_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
// "text" followed by the children in brackets: ""["name"["Tom"]].
std::string Dump(CCfgNode* node)
{
    std::string out = "\"" + node->GetOwnText() + "\"";
    std::string children;
    for (int i = 0;; ++i)
    {
        CCfgNode* child = node->GetChildAt(i);
        if (child == CCfgNode::Missing()) break;
        children += (i ? "," : "") + Dump(child);
    }
    if (!children.empty()) out += "[" + children + "]";
    return out;
}

// The root's children only.
std::string DumpTree(const std::string& text, int type)
{
    CCfgNode root;
    EXPECT_EQ(ParseCfgText(text.c_str(), &root, type), 1);
    std::string dump = Dump(&root);
    return dump.size() > 2 ? dump.substr(3, dump.size() - 4) : std::string();
}

struct Case
{
    const char* text;
    const char* tree;
};

// Depth of the first-child chain, walked without recursion.
int FirstChildDepth(CCfgNode* node)
{
    int depth = 0;
    for (CCfgNode* child = node->GetChildAt(0); child != CCfgNode::Missing(); child = child->GetChildAt(0))
        ++depth;
    return depth;
}
} // namespace

TEST(CfgParser, JsonLikeGrammar)
{
    const Case cases[] = {
        // An object over three lines: an unnamed node holding the key.
        {"{\r\n\"name\": \"Tom\",\r\n}", "\"\"[\"name\"[\"Tom\"]]"},
        // A value end closes only down to the key: b becomes a child of a.
        {"a: 1, b: 2", "\"a\"[\"1\",\"b\"[\"2\"]]"},
        // Keys on their own lines stay siblings.
        {"a: 1\r\nb: 2", "\"a\"[\"1\"],\"b\"[\"2\"]"},
        {"k: [1, 2, 3]", "\"k\"[\"1\",\"2\",\"3\"]"},
        // The closing brace ends a still open bare token: an extra empty child.
        {"{\r\n\"a\": 5\r\n}", "\"\"[\"a\"[\"5\"],\"\"]"},
        // Quoted text keeps spaces, separators and brackets; a tab becomes a
        // space; a carriage return stays (line feeds are always dropped).
        {"\"v\": \"a, b: [c] {d}; e=f\"", "\"v\"[\"a, b: [c] {d}; e=f\"]"},
        {"\"v\": \"x\ty\"", "\"v\"[\"x y\"]"},
        {"\"v\": \"l1\r\nl2\"", "\"v\"[\"l1\rl2\"]"},
        // Single quotes, and the other quote inside them.
        {"'v': 'it\"s'", "\"v\"[\"it\"s\"]"},
        // A key whose value is an object: the key is the container.
        {"{\"o\": {\"x\": \"1\"}}", "\"\"[\"o\"[\"x\"[\"1\"]]]"},
        // Every object of an array is an element node of its own.
        {"k: [{\"a\":1},{\"b\":2}]", "\"k\"[\"\"[\"a\"[\"1\"]],\"\"[\"b\"[\"2\"]]]"},
        // "=" separates like ":"; spaces next to separators are layout.
        {"k = v", "\"k\"[\"v\"]"},
        {"k\t:  v", "\"k\"[\"v\"]"},
        // A typical downloaded script: URLs keep their ":" and "=" inside quotes.
        {"{\r\n  \"url\": \"http://h.example/x?a=1&b=2\",\r\n  \"list\": [\"u1\", \"u2\"]\r\n}",
         "\"\"[\"url\"[\"http://h.example/x?a=1&b=2\"],\"list\"[\"u1\",\"u2\"]]"},
        // Bare words before any separator are dropped at the line end.
        {"word\r\nk: v", "\"k\"[\"v\"]"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DumpTree(c.text, kCfgJsonLike), c.tree) << c.text;
}

TEST(CfgParser, IniLikeGrammar)
{
    const Case cases[] = {
        {"[sec]\r\nkey=value", "\"sec\"[\"key\"[\"value\"]]"},
        // The space before "=" is dropped, the one after it belongs to the value.
        {"[s]\r\nkey = value", "\"s\"[\"key\"[\" value\"]]"},
        // The rest of the line is the value: spaces, quotes, "=" and ":".
        {"[s]\r\nurl=http://h/?a=b \"q\" 'r'", "\"s\"[\"url\"[\"http://h/?a=b \"q\" 'r'\"]]"},
        // Lines without "=" (comments included) are children without a value;
        // a space outside a value splits them.
        {"[s]\r\nflag\r\n#note\r\n; a b\r\nk=v",
         "\"s\"[\"flag\",\"#note\",\";\",\"a\",\"b\",\"k\"[\"v\"]]"},
        {"[a]\r\nx=1\r\n[b]\r\ny=2\r\n", "\"a\"[\"x\"[\"1\"]],\"b\"[\"y\"[\"2\"]]"},
        // Keys before any section belong to the root; tabs are ordinary.
        {"k=v\r\nt\tu=w", "\"k\"[\"v\"],\"t\tu\"[\"w\"]"},
        {"[s]\r\nempty=\r\n", "\"s\"[\"empty\"[\"\"]]"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DumpTree(c.text, kCfgIniLike), c.tree) << c.text;
}

TEST(CfgParser, LookupsChainToTheValue)
{
    CCfgNode root("{\r\n\"cfg\": {\r\n\"url\": \"http://x\",\r\n\"n\": 3\r\n}\r\n}");
    CCfgNode* object = root.GetChildAt(0);
    EXPECT_EQ(CCfgNode::GetText(object->GetChild("cfg")->GetChild("url")), "http://x");
    EXPECT_EQ(CCfgNode::GetText(object->GetChild("cfg")->GetChild("n")), "3");
    // Names compare byte for byte.
    EXPECT_EQ(object->GetChild("CFG"), CCfgNode::Missing());
    // A key's text is its value; its own text is its name.
    EXPECT_EQ(object->GetChild("cfg")->GetChild("url")->GetOwnText(), "url");
    EXPECT_EQ(CCfgNode::GetText(nullptr), "");
}

TEST(CfgParser, TheMissingNodeIsSharedAndStaysEmpty)
{
    CCfgNode root("k: v");
    CCfgNode* kept = root.GetChild("none");
    ASSERT_EQ(kept, CCfgNode::Missing());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CCfgNode::GetText(kept), "");
    EXPECT_EQ(CCfgNode::GetText(root.GetChild("a")->GetChild("b")->GetChild("c")), "");
    EXPECT_EQ(kept->GetChild("x"), kept);
    EXPECT_EQ(kept->GetChildAt(0), kept);
    EXPECT_EQ(kept->GetChildCount(), 0);

    // At the child count, and past the linked children.
    CCfgNode* key = root.GetChild("k");
    EXPECT_EQ(key->GetChildAt(key->GetChildCount()), CCfgNode::Missing());
    EXPECT_EQ(key->GetChildAt(-1), CCfgNode::Missing());
    EXPECT_EQ(CCfgNode::GetText(key->GetChildAt(key->GetChildCount())), "");

    // Mutations do nothing to it.
    EXPECT_EQ(ParseCfgText("a: 1", kept, kCfgJsonLike), 0);
    kept->AppendSibling(new CCfgNode("b: 2"));
    root.AppendSibling(kept);
    EXPECT_EQ(kept->GetChildCount(), 0);
    EXPECT_EQ(kept->GetChildAt(0), kept);
    EXPECT_EQ(kept->GetOwnText(), "");
    EXPECT_EQ(ParseCfgText("a: 1", nullptr, kCfgJsonLike), 0);
}

TEST(CfgParser, AppendSiblingLinksAtTheEndAndTheTreeFreesIt)
{
    CCfgNode root("a: 1\r\nb: 2");
    root.GetChild("a")->AppendSibling(new CCfgNode("c: 3"));
    root.GetChild("a")->AppendSibling(new CCfgNode("d: 4"));
    // Behind b, found by name (a root's own text is empty) but not counted as made.
    EXPECT_EQ(CCfgNode::GetText(root.GetChild("")->GetChild("c")), "3");
    EXPECT_EQ(root.GetChildCount(), 2);
    EXPECT_EQ(root.GetChildAt(2), CCfgNode::Missing());
}

TEST(CfgParser, ReparsingReplacesTheTree)
{
    CCfgNode root("a: 1");
    EXPECT_EQ(ParseCfgText("[s]\r\nk=v", &root, kCfgIniLike), 1);
    EXPECT_EQ(Dump(&root), "\"\"[\"s\"[\"k\"[\"v\"]]]");
    EXPECT_EQ(root.GetChildCount(), 1);
}

TEST(CfgParser, MalformedInputGivesATreeWithoutACrash)
{
    for (int type : {kCfgJsonLike, kCfgIniLike})
    {
        for (const char* text : {"}}}]]]a: 1", "]]]]", "}", "a: [1]]]]}}}} b: 2", "\"unclosed: value",
                                 "'a\": 1", "a: \"x\r\n", "[[[[", "[]]]]=", "=", ":::", "\"\"\"\"\"", "\r\r\r"})
        {
            CCfgNode root;
            EXPECT_EQ(ParseCfgText(text, &root, type), 1) << text;
            Dump(&root);
        }
    }
    // Extra closers never pop the root: what follows still lands in it.
    EXPECT_EQ(DumpTree("}}]]\r\nk: v", kCfgJsonLike), "\"k\"[\"v\"]");
}

TEST(CfgParser, LongTokensStayWhole)
{
    const std::string value(100 * 1024, 'x');
    CCfgNode json(("k: " + value).c_str());
    EXPECT_EQ(CCfgNode::GetText(json.GetChild("k")), value);
    CCfgNode quoted(("\"k\": \"" + value + "\"").c_str());
    EXPECT_EQ(CCfgNode::GetText(quoted.GetChild("k")), value);
    CCfgNode ini;
    ParseCfgText(("[s]\r\nk=" + value).c_str(), &ini, kCfgIniLike);
    EXPECT_EQ(CCfgNode::GetText(ini.GetChild("s")->GetChild("k")), value);
}

TEST(CfgParser, DeepNestingIsBuiltAndFreedWithoutRecursion)
{
    const int levels = 100000;
    {
        CCfgNode root(std::string(levels, '{').c_str());
        EXPECT_EQ(FirstChildDepth(&root), levels);
    }
    {
        CCfgNode root((std::string(levels, '[') + std::string(levels, ']')).c_str());
        EXPECT_EQ(FirstChildDepth(&root), levels);
    }
    {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "k:{";
        CCfgNode root(text.c_str());
        EXPECT_EQ(FirstChildDepth(&root), levels);
    }
    {
        CCfgNode root;
        ParseCfgText(std::string(levels, ']').c_str(), &root, kCfgIniLike);
        EXPECT_EQ(FirstChildDepth(&root), levels);
    }
}

TEST(CfgParser, ZeroBytesEndANodesText)
{
    const char text[] = "a\0b: 1\0\0, c: 2";
    CCfgNode root(text, static_cast<int>(sizeof(text) - 1));
    EXPECT_EQ(Dump(&root), "\"\"[\"a\"[\"1\",\"c\"[\"2\"]]]");
}
