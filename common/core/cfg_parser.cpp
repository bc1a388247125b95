#include "common/core/cfg_parser.h"

#include <cstring>

// Parser states.
namespace
{
constexpr int kStart = 0;         // nothing collected since the last structure
constexpr int kAfterKey = 1;      // after a key separator
constexpr int kBare = 2;          // inside a bare token
constexpr int kQuoted = 4;        // inside quotes (INI: inside a value)
constexpr int kAfterValue = 5;    // after a value or a structure
constexpr int kQuoteClosed = 6;   // a quoted text just closed, its node pending

bool IsSpaceNeighbour(char c) noexcept
{
    return c == '=' || c == ':' || c == '\t' || c == '<';
}
} // namespace

// ---------------------------------------------------------------------------
// CCfgNode
// ---------------------------------------------------------------------------

CCfgNode::CCfgNode(const char* text, int length)
{
    if (!text) return;
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    CCfgParser(this, kCfgJsonLike).Parse(text, n);
}

CCfgNode::~CCfgNode()
{
    FreeChain(m_firstChild);
    FreeChain(m_nextSibling);
}

CCfgNode* CCfgNode::Missing() noexcept
{
    static CCfgNode missing;
    return &missing;
}

// The child and sibling links form a binary tree. Rotating each child up into
// the sibling chain frees it in linear time with no stack and no allocation.
void CCfgNode::FreeChain(CCfgNode* node) noexcept
{
    while (node)
    {
        if (CCfgNode* child = node->m_firstChild)
        {
            node->m_firstChild = child->m_nextSibling;
            child->m_nextSibling = node;
            node = child;
        }
        else
        {
            CCfgNode* next = node->m_nextSibling;
            node->m_nextSibling = nullptr;
            delete node;
            node = next;
        }
    }
}

void CCfgNode::ClearChildren() noexcept
{
    FreeChain(m_firstChild);
    m_firstChild = nullptr;
    m_childCount = 0;
}

CCfgNode* CCfgNode::GetChild(const std::string& name)
{
    for (CCfgNode* child = m_firstChild; child; child = child->m_nextSibling)
        if (child->m_text == name) return child;
    return Missing();
}

CCfgNode* CCfgNode::GetChildAt(int index)
{
    if (index < 0 || index >= m_childCount) return Missing();
    CCfgNode* child = m_firstChild;
    for (int i = 0; child && i < index; ++i) child = child->m_nextSibling;
    return child ? child : Missing();
}

std::string CCfgNode::GetText(const CCfgNode* node)
{
    if (!node) return std::string();
    return node->m_firstChild ? node->m_firstChild->m_text : node->m_text;
}

void CCfgNode::AppendSibling(CCfgNode* node)
{
    // The missing node is never linked: the chain's owner would free it.
    if (!node || node == this || node->IsMissing()) return;
    if (IsMissing())
    {
        delete node;
        return;
    }
    CCfgNode* last = this;
    while (last->m_nextSibling) last = last->m_nextSibling;
    last->m_nextSibling = node;
}

int ParseCfgText(const char* text, CCfgNode* root, int type)
{
    if (!root || root == CCfgNode::Missing()) return 0;
    CCfgParser(root, type).Parse(text, text ? std::strlen(text) : 0);
    return 1;
}

// ---------------------------------------------------------------------------
// CCfgParser
// ---------------------------------------------------------------------------

CCfgParser::CCfgParser(CCfgNode* root, int type) : m_root(root), m_type(type) {}

CCfgParser::~CCfgParser()
{
    if (!m_pendingLinked) delete m_pending;
}

void CCfgParser::Parse(const char* text, size_t length)
{
    if (!m_root || m_root == CCfgNode::Missing() || !m_open.empty()) return;
    if (!text) length = 0;
    m_root->ClearChildren();
    Push(m_root);
    for (size_t i = 0; i < length; ++i)
    {
        if (m_type == kCfgIniLike)
            IniChar(text, length, i);
        else
            JsonChar(text, length, i);
    }
    if (m_type == kCfgIniLike)
        IniLineEnd();
    else
        JsonLineEnd();
}

CCfgNode* CCfgParser::MakeNode()
{
    CCfgNode* node = new CCfgNode();
    // The text is the token up to its first zero byte.
    node->m_text.assign(m_token.c_str());
    node->m_parent = m_open.back();
    ++m_open.back()->m_childCount;
    // A pending node that never got linked is garbage now.
    if (!m_pendingLinked) delete m_pending;
    m_pending = node;
    m_pendingLinked = false;
    m_token.clear();
    return node;
}

void CCfgParser::AddChild(CCfgNode* node)
{
    // Only the node made last can be unlinked; linking anything twice would
    // make a cycle.
    if (node != m_pending || m_pendingLinked) return;
    m_pendingLinked = true;
    CCfgNode* parent = m_open.back();
    CCfgNode*& last = m_lastChild.back();
    if (!last)
    {
        parent->m_firstChild = node;
    }
    else
    {
        while (last->m_nextSibling) last = last->m_nextSibling;
        last->m_nextSibling = node;
    }
    last = node;
}

void CCfgParser::Push(CCfgNode* node)
{
    CCfgNode* last = node->m_firstChild;
    while (last && last->m_nextSibling) last = last->m_nextSibling;
    m_open.push_back(node);
    m_lastChild.push_back(last);
}

void CCfgParser::CloseToDepth()
{
    while (m_open.size() > static_cast<size_t>(m_depth))
    {
        m_open.pop_back();
        m_lastChild.pop_back();
    }
}

void CCfgParser::CloseOne()
{
    while (m_open.size() - 1 > static_cast<size_t>(m_depth))
    {
        m_open.pop_back();
        m_lastChild.pop_back();
    }
}

void CCfgParser::DecreaseDepth() noexcept
{
    if (m_depth > 1) --m_depth;
}

void CCfgParser::KeyEnd()
{
    CCfgNode* key = m_state == kQuoteClosed ? m_pending : MakeNode();
    AddChild(key);
    Push(key);
    m_token.clear();
    m_state = kAfterKey;
}

void CCfgParser::ValueEnd()
{
    if (m_state == kQuoteClosed)
    {
        AddChild(m_pending);
        CloseOne();
        m_state = kAfterValue;
    }
    else if (m_state == kBare)
    {
        AddChild(MakeNode());
        CloseOne();
        m_state = kAfterValue;
    }
    m_token.clear();
}

void CCfgParser::Collect(char c)
{
    m_token += c;
    if (m_state != kStart && m_state != kQuoted) m_state = kBare;
}

void CCfgParser::Quote(char c)
{
    if (m_state != kQuoted)
    {
        m_quotes.push_back(c);
        m_state = kQuoted;
    }
    else if (!m_quotes.empty())
    {
        if (m_quotes.back() == c)
        {
            MakeNode();
            m_quotes.pop_back();
            m_state = kQuoteClosed;
        }
        else
        {
            Collect(c);
        }
    }
}

// A space or tab next to a separator (or another space) is layout.
bool CCfgParser::IsIgnoredSpace(const char* text, size_t length, size_t i) const noexcept
{
    if (i + 1 < length)
    {
        const char next = text[i + 1];
        if (next == ' ' || IsSpaceNeighbour(next)) return true;
    }
    return i > 0 && IsSpaceNeighbour(text[i - 1]);
}

void CCfgParser::JsonChar(const char* text, size_t length, size_t i)
{
    const char c = text[i];
    if (c == '\n') return;
    if (c == '\r')
    {
        JsonLineEnd();
        return;
    }
    if (c == '"' || c == '\'')
    {
        Quote(c);
        return;
    }
    const bool quoted = m_state == kQuoted;
    switch (c)
    {
    case ' ':
    case '\t':
        if (quoted)
            Collect(' ');
        else if (!IsIgnoredSpace(text, length, i))
            ValueEnd();
        return;
    case ',':
    case ';':
        if (quoted)
            Collect(c);
        else
            ValueEnd();
        return;
    case ':':
    case '=':
        if (quoted)
            Collect(c);
        else
            KeyEnd();
        return;
    case '[':
        if (quoted)
        {
            Collect(c);
            return;
        }
        if (m_state != kAfterKey)
        {
            CCfgNode* node = MakeNode();
            AddChild(node);
            Push(node);
        }
        ++m_depth;
        ++m_arrayNesting;
        m_state = kAfterValue;
        return;
    case ']':
        if (quoted)
        {
            Collect(c);
            return;
        }
        ValueEnd();
        DecreaseDepth();
        if (m_arrayNesting > 0) --m_arrayNesting;
        return;
    case '{':
        if (quoted)
        {
            Collect(c);
            return;
        }
        ValueEnd();
        ++m_depth;
        if (m_arrayNesting < 1)
        {
            if (m_state == kAfterKey) return; // the key is the container
            CCfgNode* node = MakeNode();
            AddChild(node);
            Push(node);
        }
        else
        {
            // Every object of an array is a new element node.
            CCfgNode* node = MakeNode();
            AddChild(node);
            Push(node);
            DecreaseDepth();
        }
        return;
    case '}':
        if (quoted)
        {
            Collect(c);
            return;
        }
        ValueEnd();
        if (m_arrayNesting < 1) DecreaseDepth();
        CloseToDepth();
        m_state = kAfterValue;
        return;
    default:
        Collect(c);
        return;
    }
}

void CCfgParser::JsonLineEnd()
{
    if (m_state == kQuoted)
    {
        Collect('\r'); // a quoted text may span lines
        return;
    }
    if (m_state == kQuoteClosed)
    {
        AddChild(m_pending);
        m_state = kAfterValue;
    }
    else if (m_state == kBare)
    {
        AddChild(MakeNode());
    }
    CloseToDepth();
    m_token.clear();
}

void CCfgParser::IniChar(const char* text, size_t length, size_t i)
{
    const char c = text[i];
    switch (c)
    {
    case '\n':
        return;
    case '\r':
        IniLineEnd();
        return;
    case ' ':
        if (m_state == kQuoted)
            Collect(c);
        else if (!IsIgnoredSpace(text, length, i))
            ValueEnd();
        return;
    case '=':
        if (m_state == kQuoted)
        {
            Collect(c);
            return;
        }
        // The rest of the line is the value.
        KeyEnd();
        m_state = kQuoted;
        return;
    case '[':
        if (m_state != kStart && m_depth != 1) DecreaseDepth();
        CloseToDepth();
        m_token.clear();
        return;
    case ']':
    {
        ++m_depth;
        CCfgNode* section = MakeNode();
        AddChild(section);
        Push(section);
        m_state = kAfterValue;
        return;
    }
    default:
        Collect(c);
        return;
    }
}

void CCfgParser::IniLineEnd()
{
    if (m_state == kStart || m_state == kAfterValue) return;
    AddChild(MakeNode());
    CloseToDepth();
    m_token.clear();
    m_state = kAfterValue;
}
