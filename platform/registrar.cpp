/*
 * Runs a registration script against the registry hives, either adding its keys and values or
 * taking them out again. Text flows one way: substitute fills in the %name% parts, tokenize cuts
 * the result into tokens, and Parser turns those into Blocks of nested Nodes. Only once the whole
 * script has parsed does runScript load the hives it needs and walk the nodes with registerNodes
 * or unregisterNodes. Those two change keys in memory alone, so an error before saveHives leaves
 * the hive files as they were.
 */
#include "platform/registrar.h"

#include "platform/ascii.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::registrar {
namespace {

using ascii::equalNoCase;
using registry::Hive;
using registry::Key;
using registry::Root;

// Deeper nesting than any real script; keeps a hostile one from exhausting the stack.
constexpr int kMaxDepth = 64;

// Copies the script with each %name% swapped for its table value; false for an unclosed percent
// sign or an unknown name. With X set to 5, a%X%b%% becomes a5b%.
bool substitute(std::string_view script, const std::vector<Replacement>& table, std::string& out) {
    out.clear();
    for (std::size_t pos = 0; pos < script.size();) {
        const auto open = script.find('%', pos);
        if (open == std::string_view::npos) {
            out.append(script.substr(pos));
            break;
        }
        out.append(script.substr(pos, open - pos));
        const auto close = script.find('%', open + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view name = script.substr(open + 1, close - open - 1);
        if (name.empty()) {
            out += '%';
        } else {
            const Replacement* found = nullptr;
            // There is no break, so the last of several entries with equal names wins.
            for (const Replacement& r : table)
                if (equalNoCase(r.name, name)) found = &r;
            if (found == nullptr) return false;
            out += found->value;
        }
        // Scanning goes on after the closing sign in the script, so percent signs inside an
        // inserted value are not expanded again.
        pos = close + 1;
    }
    return true;
}

// Word and Quoted stay apart so that quoting can turn a keyword such as val into a plain name. The
// other kinds leave text empty.
struct Token {
    enum Kind { Word, Quoted, Open, Close, Equals } kind;
    std::string text;
};

// False only for a quote that never closes. Each branch moves pos forward by at least one
// character, which is what ends the loop.
bool tokenize(std::string_view text, std::vector<Token>& tokens) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (isSpace(c)) {
            ++pos;
        } else if (c == '{' || c == '}' || c == '=') {
            tokens.push_back({c == '{'   ? Token::Open
                              : c == '}' ? Token::Close
                                         : Token::Equals,
                              {}});
            ++pos;
        } else if (c == '\'') {
            std::string value;
            for (++pos;; ++pos) {
                if (pos >= text.size()) return false;
                if (text[pos] == '\'') {
                    // A doubled quote inside quotes is one quote character, so 'it''s' becomes
                    // it's. The step here and the loop's own step together skip both.
                    if (pos + 1 < text.size() && text[pos + 1] == '\'') {
                        value += '\'';
                        ++pos;
                        continue;
                    }
                    ++pos;
                    break;
                }
                value += text[pos];
            }
            tokens.push_back({Token::Quoted, std::move(value)});
        } else {
            const std::size_t start = pos;
            // A quote ends a bare word too: ab'cd' gives the Word ab and then the Quoted cd.
            while (pos < text.size() && !isSpace(text[pos]) && text[pos] != '{' &&
                   text[pos] != '}' && text[pos] != '=' && text[pos] != '\'')
                ++pos;
            tokens.push_back({Token::Word, std::string(text.substr(start, pos - start))});
        }
    }
    return true;
}

// An entry of a body, either a named value or a key. The parser keeps a value node only after its
// assignment was read, so registerNodes can dereference value there without a check.
struct Node {
    bool isValue = false;
    bool noRemove = false;
    bool forceRemove = false;
    std::string name;
    std::optional<registry::Value> value;  // a key's default value, or the named value
    std::vector<Node> children;
};

// A script may hold several of these, even for the same root; they are applied in script order.
struct Block {
    Root root;
    bool classesRoot;  // written as "HKCR" in the script
    std::vector<Node> children;
};

// Recursive descent with pos_ as the single cursor. The token vector is held by reference and must
// outlive the parser. After a false return the output may be half filled and has to be dropped.
class Parser {
public:
    explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

    bool script(std::vector<Block>& blocks) {
        while (pos_ < tokens_.size()) {
            const Token& root = tokens_[pos_++];
            if (root.kind != Token::Word) return false;
            Block block{};
            if (equalNoCase(root.text, "HKCR") || equalNoCase(root.text, "HKEY_CLASSES_ROOT")) {
                block.root = Root::ClassesRoot;
                block.classesRoot = true;
            } else if (equalNoCase(root.text, "HKCU") ||
                       equalNoCase(root.text, "HKEY_CURRENT_USER")) {
                block.root = Root::CurrentUser;
                block.classesRoot = false;
            } else {
                return false;
            }
            // The root's own body is depth 1, so kMaxDepth counts it among the nested bodies.
            if (!take(Token::Open) || !body(block.children, 1)) return false;
            blocks.push_back(std::move(block));
        }
        return true;
    }

private:
    // Moves on only when the kind matches, so it also serves to test for an optional token.
    bool take(Token::Kind kind) {
        if (pos_ >= tokens_.size() || tokens_[pos_].kind != kind) return false;
        ++pos_;
        return true;
    }

    // Peeks without consuming, and only at bare words: a quoted 'val' is no keyword.
    bool isWord(std::string_view word) const {
        return pos_ < tokens_.size() && tokens_[pos_].kind == Token::Word &&
               equalNoCase(tokens_[pos_].text, word);
    }

    bool name(std::string& out) {
        if (pos_ >= tokens_.size()) return false;
        const Token& t = tokens_[pos_];
        if (t.kind != Token::Word && t.kind != Token::Quoted) return false;
        // A key name is one level: the store takes backslashes as path separators.
        if (t.text.empty() || t.text.find('\\') != std::string::npos) return false;
        // A bare flag word where a name belongs is a misplaced flag, not a key of that name.
        if (t.kind == Token::Word &&
            (equalNoCase(t.text, "NoRemove") || equalNoCase(t.text, "ForceRemove") ||
             equalNoCase(t.text, "val")))
            return false;
        out = t.text;
        ++pos_;
        return true;
    }

    // Unlike name, this takes empty strings, backslashes and flag words, because it reads value
    // names and data.
    bool text(std::string& out) {
        if (pos_ >= tokens_.size()) return false;
        const Token& t = tokens_[pos_];
        if (t.kind != Token::Word && t.kind != Token::Quoted) return false;
        out = t.text;
        ++pos_;
        return true;
    }

    // "= s text" or, where numbers are allowed, "= d number".
    bool assignment(std::optional<registry::Value>& value, bool numberAllowed) {
        if (!take(Token::Equals)) return false;
        const bool isString = isWord("s");
        // Where numbers are not allowed, d ends in the refusal below, so a key's default value can
        // only be a string.
        const bool isNumber = numberAllowed && isWord("d");
        if (!isString && !isNumber) return false;
        ++pos_;
        std::string literal;
        if (!text(literal)) return false;
        if (isString) {
            value = literal;
            return true;
        }
        std::uint32_t number = 0;
        if (!parseNumber(literal, number)) return false;
        value = number;
        return true;
    }

    // Reads decimal, or hexadecimal after 0x: 0x1F goes from 1 to 1 * 16 + 15 = 31. A bare 0x is
    // too short for the prefix test and fails as decimal at its x.
    static bool parseNumber(const std::string& literal, std::uint32_t& number) {
        std::uint64_t n = 0;
        std::size_t start = 0;
        unsigned base = 10;
        if (literal.size() > 2 && literal[0] == '0' && (literal[1] == 'x' || literal[1] == 'X')) {
            base = 16;
            start = 2;
        }
        if (start >= literal.size()) return false;
        for (std::size_t i = start; i < literal.size(); ++i) {
            const char c = ascii::lower(literal[i]);
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (base == 16 && c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else return false;
            n = n * base + digit;
            // Tested after each digit, so n is at most 0xFFFFFFFF when the next step multiplies it
            // and 64 bits are enough.
            if (n > 0xFFFFFFFFu) return false;
        }
        number = static_cast<std::uint32_t>(n);
        return true;
    }

    // Reads entries through the closing brace; the caller has consumed the opening one. Running
    // out of tokens first is an error.
    bool body(std::vector<Node>& nodes, int depth) {
        if (depth > kMaxDepth) return false;
        for (;;) {
            if (take(Token::Close)) return true;
            if (pos_ >= tokens_.size()) return false;
            Node node;
            if (isWord("val")) {
                ++pos_;
                node.isValue = true;
                if (!text(node.name) || !assignment(node.value, true)) return false;
                nodes.push_back(std::move(node));
                continue;
            }
            // A key takes one flag at most, since name refuses a second bare flag word.
            if (isWord("NoRemove")) {
                node.noRemove = true;
                ++pos_;
            } else if (isWord("ForceRemove")) {
                node.forceRemove = true;
                ++pos_;
            }
            if (!name(node.name)) return false;
            if (pos_ < tokens_.size() && tokens_[pos_].kind == Token::Equals &&
                !assignment(node.value, false))
                return false;
            // The braces are optional: a key without them is a leaf, and take then leaves the
            // cursor where it is.
            if (take(Token::Open) && !body(node.children, depth + 1)) return false;
            nodes.push_back(std::move(node));
        }
    }

    const std::vector<Token>& tokens_;
    std::size_t pos_ = 0;
};

HRESULT setValue(Key& key, const std::string& name, const registry::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return key.setString(name, *text);
    return key.setNumber(name, std::get<std::uint32_t>(value));
}

// Applies the nodes in order, each key before its children, and stops at the first failure.
// Earlier changes stay in the tree, so the caller must not save after an error.
HRESULT registerNodes(Key& parent, const std::vector<Node>& nodes) {
    for (const Node& node : nodes) {
        if (node.isValue) {
            if (HRESULT hr = setValue(parent, node.name, *node.value); hr != S_OK) return hr;
            continue;
        }
        // Drops the old key with its values and subkeys so that create starts from an empty one.
        // The result is ignored because the key may not exist yet.
        if (node.forceRemove) parent.remove(node.name);
        Key* key = parent.create(node.name);
        if (key == nullptr) return E_INVALIDARG;
        if (node.value) {
            if (HRESULT hr = setValue(*key, "", *node.value); hr != S_OK) return hr;
        }
        if (HRESULT hr = registerNodes(*key, node.children); hr != S_OK) return hr;
    }
    return S_OK;
}

// Takes out what the nodes name; entries that are already gone are passed over and are no failure.
void unregisterNodes(Key& parent, const std::vector<Node>& nodes) {
    for (const Node& node : nodes) {
        if (node.isValue) {
            parent.removeValue(node.name);
            continue;
        }
        Key* key = parent.open(node.name);
        if (key == nullptr) continue;
        // Such a key goes whole, including subkeys that the script does not list.
        if (node.forceRemove) {
            parent.remove(node.name);
            continue;
        }
        unregisterNodes(*key, node.children);
        // Tested after the recursion, so a key whose last subkey has just gone can go too. Values
        // left in it do not keep it. The key pointer dangles after the removal.
        if (!node.noRemove && !key->hasSubkeys()) parent.remove(node.name);
    }
}

}  // namespace

// With perUser set, blocks for the classes root go to the user's hive instead: a key Foo under
// HKCR lands in HKEY_CURRENT_USER\Software\Classes\Foo.
HRESULT runScript(std::string_view script, const std::vector<Replacement>& replacements,
                  bool install, bool perUser) {
    return guarded([&] {
        std::string text;
        std::vector<Token> tokens;
        std::vector<Block> blocks;
        if (!substitute(script, replacements, text) || !tokenize(text, tokens) ||
            !Parser(tokens).script(blocks))
            return kMalformedScript;

        // Loading takes each hive's writers' lock, so every writer takes them in one order
        // (machine-wide first) whatever its blocks' order: two never wait for each other.
        const Root roots[2] = {Root::ClassesRoot, Root::CurrentUser};
        // Slot 0 is machine-wide, slot 1 the user's; a slot no block needs stays null, so that
        // hive is neither read nor locked. The array owns the hives and thereby their locks, which
        // last until saveHives has returned.
        std::unique_ptr<Hive> hives[2];
        const auto slotOf = [&](const Block& block) {
            return (perUser && block.classesRoot) || block.root == Root::CurrentUser ? 1 : 0;
        };
        for (const Block& block : blocks) {
            const int slot = slotOf(block);
            // Constructing a Hive does not lock or read its file, so the order of the blocks is
            // harmless here; the load loop below fixes the lock order.
            if (!hives[slot])
                hives[slot] = std::make_unique<Hive>(roots[slot], registry::hivePath(roots[slot]));
        }
        // One file for both would be locked twice by this one process.
        if (hives[0] && hives[1] && hives[0]->path() == hives[1]->path()) return E_INVALIDARG;
        for (auto& hive : hives)
            if (hive) {
                if (HRESULT hr = hive->load(); hr != S_OK) return hr;
            }
        for (const Block& block : blocks) {
            const bool rewritten = perUser && block.classesRoot;
            Hive* hive = hives[slotOf(block)].get();
            constexpr std::string_view kUserClasses = "Software\\Classes";
            if (install) {
                Key* base = rewritten ? hive->root().create(kUserClasses) : &hive->root();
                if (HRESULT hr = registerNodes(*base, block.children); hr != S_OK) return hr;
            } else {
                // Opened, not created: without this key there is nothing to remove, and the hive
                // stays unchanged.
                Key* base = rewritten ? hive->root().open(kUserClasses) : &hive->root();
                if (base != nullptr) unregisterNodes(*base, block.children);
            }
        }
        std::vector<Hive*> changed;
        for (auto& hive : hives)
            if (hive) changed.push_back(hive.get());
        return registry::saveHives(changed);
    });
}

}  // namespace platform::registrar
