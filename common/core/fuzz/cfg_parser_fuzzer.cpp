// The text-config parser on any bytes, with both grammars: parsing must not
// crash, leak or loop, and every node reachable by index must read safely.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/core/cfg_parser.h"

namespace
{
void Check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Visits every node reachable through GetChildAt, without recursion.
void Walk(CCfgNode& root)
{
    std::vector<CCfgNode*> pending{&root};
    while (!pending.empty())
    {
        CCfgNode* node = pending.back();
        pending.pop_back();
        const std::string text = CCfgNode::GetText(node);
        Check(text.find('\0') == std::string::npos, "a text holds a zero byte");
        Check(node->GetChildAt(node->GetChildCount()) == CCfgNode::Missing(), "index at the count");
        for (int i = 0; i < node->GetChildCount(); ++i)
        {
            CCfgNode* child = node->GetChildAt(i);
            if (child == CCfgNode::Missing()) break;
            Check(child != &root, "a cycle back to the root");
            pending.push_back(child);
        }
        Check(node->GetChild(node->GetOwnText() + "\x01") != nullptr, "a lookup gave null");
    }
    CCfgNode* missing = CCfgNode::Missing();
    Check(missing->GetChildCount() == 0 && missing->GetOwnText().empty(), "the missing node changed");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int type : {kCfgJsonLike, kCfgIniLike})
    {
        CCfgNode root;
        ParseCfgText(text.c_str(), &root, type);
        Walk(root);
    }
    // The counted form reads past zero bytes.
    if (size > 0 && size < 0x7FFFFFFF)
    {
        CCfgNode counted(text.data(), static_cast<int>(size));
        Walk(counted);
    }
    return 0;
}
