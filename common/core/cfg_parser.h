// A forgiving parser for small configuration texts that are neither strict JSON
// nor strict INI (the downloaded configuration script, the environment hub's
// own files). It builds a tree of text nodes; lookups never fail.
//
// Two grammars: kCfgJsonLike (0) and kCfgIniLike (1). The text is narrow (the
// thread's ANSI code page); the wide accessors convert with that code page.
//
// Lookups that find nothing return CCfgNode::Missing(): one shared, immutable
// node with no text and no children, on which every lookup returns it again and
// every read is empty. It is never freed, so a caller may read it any number of
// times or keep it. Nothing an accessor returns needs freeing, except the
// malloc'd strings of GetTextW and GetStringW.
//
// The core (this header and cfg_parser.cpp) needs no Windows header; LoadFile,
// GetTextW and GetStringW are defined in the Windows library (common/cfg_file.cpp).
#pragma once

#include <cstddef>
#include <deque>
#include <string>

enum CfgTextType
{
    kCfgJsonLike = 0,
    kCfgIniLike = 1,
};

class CCfgNode
{
public:
    // An empty root node.
    CCfgNode() = default;
    // A root node holding `text` parsed as kCfgJsonLike; `length` 0 means up to
    // the terminating zero, otherwise exactly `length` bytes (zeros included).
    explicit CCfgNode(const char* text, int length = 0);
    // Frees the children and the sibling chain behind this node (iteratively,
    // so deep or long trees cannot overflow the stack).
    ~CCfgNode();
    CCfgNode(const CCfgNode&) = delete;
    CCfgNode& operator=(const CCfgNode&) = delete;

    // The shared node that failed lookups return.
    static CCfgNode* Missing() noexcept;

    // Reads the whole file at `path` and parses it into this node with grammar
    // `type`. A file that cannot be opened or read, or is larger than
    // kMaxFileBytes, leaves an empty tree. Does nothing on the missing node.
    void LoadFile(const wchar_t* path, int type = kCfgJsonLike);
    static constexpr unsigned long long kMaxFileBytes = 16ull * 1024 * 1024;

    // The first child whose text equals `name` (byte for byte), else Missing().
    CCfgNode* GetChild(const std::string& name);
    // The child at `index` (0 is the first), else Missing().
    CCfgNode* GetChildAt(int index);

    // The first child's text when the node has children, else its own text;
    // empty for a null or missing node.
    static std::string GetText(const CCfgNode* node);
    // GetText converted to a wide string allocated with malloc (the caller
    // frees it); null when allocation fails.
    wchar_t* GetTextW() const;
    // The node's own text (never the child's) as a wide string allocated with
    // malloc (the caller frees it); empty for the missing node; null when
    // allocation fails.
    wchar_t* GetStringW() const;
    // The node's own text.
    const std::string& GetOwnText() const noexcept { return m_text; }

    // Nodes made while this node was open during the parse. It can exceed the
    // number of children linked: the parser drops some nodes it made.
    int GetChildCount() const noexcept { return m_childCount; }

    // Links `node` (allocated with new; the tree takes it over) at the end of
    // this node's sibling list. On the missing node the node is freed instead.
    void AppendSibling(CCfgNode* node);

private:
    friend class CCfgParser;
    bool IsMissing() const noexcept { return this == Missing(); }
    // Frees the children; the node keeps its text and siblings.
    void ClearChildren() noexcept;
    static void FreeChain(CCfgNode* first) noexcept;

    std::string m_text;
    CCfgNode* m_parent = nullptr;  // the open node when this one was made; not read
    CCfgNode* m_nextSibling = nullptr;
    CCfgNode* m_firstChild = nullptr;
    int m_childCount = 0;
};

// One parse of one text into one root.
class CCfgParser
{
public:
    CCfgParser(CCfgNode* root, int type);
    ~CCfgParser();
    CCfgParser(const CCfgParser&) = delete;
    CCfgParser& operator=(const CCfgParser&) = delete;

    // Parses `length` bytes of `text` (zeros are ordinary characters) into the
    // root, whose children are cleared first. Call it once.
    void Parse(const char* text, size_t length);

private:
    // Actions shared by both grammars.
    CCfgNode* MakeNode();
    void AddChild(CCfgNode* node);
    void Push(CCfgNode* node);
    void CloseToDepth();
    void CloseOne();
    void KeyEnd();
    void ValueEnd();
    void Collect(char c);
    void DecreaseDepth() noexcept;

    void JsonChar(const char* text, size_t length, size_t i);
    void JsonLineEnd();
    void IniChar(const char* text, size_t length, size_t i);
    void IniLineEnd();
    void Quote(char c);
    bool IsIgnoredSpace(const char* text, size_t length, size_t i) const noexcept;

    CCfgNode* m_root;
    int m_type;
    std::string m_token;                // no length cap: long URLs stay whole
    int m_state = 0;                    // see cfg_parser.cpp
    int m_depth = 1;                    // never below 1, so the root stays open
    int m_arrayNesting = 0;             // never below 0
    std::deque<CCfgNode*> m_open;       // the open nodes, the root first
    std::deque<CCfgNode*> m_lastChild;  // the last linked child of each open node
    std::deque<char> m_quotes;          // the open quote characters
    CCfgNode* m_pending = nullptr;      // the node made last
    bool m_pendingLinked = true;        // whether m_pending is in the tree
};

// Clears `root`'s children and parses the zero-terminated `text` into it with
// grammar `type`. Returns 1, or 0 for a null root or the missing node.
int ParseCfgText(const char* text, CCfgNode* root, int type = kCfgJsonLike);
