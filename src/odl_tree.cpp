// ODL metadata as a tree: groups, objects and NAME = value statements.
//
// The parser walks the text once, from its first byte to `length`, and
// never looks at a byte beyond it: every read goes through peek(), which
// stops at the end. Groups and objects are kept on an explicit stack, and
// sequences recurse at most HDFU_ODL_MAX_DEPTH levels, so no input can
// exhaust the call stack. A fault stops the walk; the statements before it
// stay in the tree, complete.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "hdf_utils.h"

// Turns ODL text into a flat array of nodes linked by index, then answers questions about it
// through a C interface. hdfu_odl_parse runs a parser whose statement() sends each line to open(),
// close() or the value functions, and the stack of open groups and objects gives each new node its
// parent. Nodes are appended in text order, parent before children, and hdfu_odl_find depends on
// that to treat a subtree as one index range. A syntax fault is stored in the tree, so a caller
// has to ask hdfu_odl_error after a parse that returned one. The strings hdfu_odl_node_at hands
// out belong to the tree and end with hdfu_odl_free.
struct hdfu_odl_tree {
    // Links are indices into `nodes`, not pointers, because the vector may move its elements as it
    // grows; -1 stands for no such node.
    struct node {
        int32 kind = 0;
        std::string name;
        int32 line = 0;
        // `last_child` lets add() append without walking the siblings, and hdfu_odl_find uses it
        // to see where a subtree ends. `children` counts direct children, not deeper ones.
        int32 parent = -1, first_child = -1, last_child = -1, next_sibling = -1, children = 0;
        // Stays 0 for groups and objects, since add_value() alone sets it.
        int32 value_type = 0;
        std::string text;
        // Holds a parsed value when `value_type` is HDFU_ODL_NUMBER and stays 0 otherwise; `text`
        // keeps the spelling in both cases.
        double number = 0;
        std::string unit;
        int32 class_node = -1; // the CLASS attribute among the children
    };
    std::vector<node> nodes;
    int32 error_line = 0;
    std::string error; // empty when the whole text parsed
};

namespace {

using tree_node = hdfu_odl_tree::node;

// Applied separately to the stack of open groups and objects and to the nesting of sequences
// within one value.
constexpr int max_depth = HDFU_ODL_MAX_DEPTH;

// A value before it becomes nodes: a statement enters the tree only once
// the whole of it has parsed.
struct value {
    int32 type = HDFU_ODL_SYMBOL;
    std::string text;
    double number = 0;
    std::string unit;
    int32 line = 0;
    std::vector<value> items;
};

// Plain comparisons take any char value, including negative ones, which isspace() does not allow,
// and do not depend on the locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// What may not be part of a name: the punctuation of statements and values,
// and the path syntax ("/", "[", "]"), so that every name can be named in a
// path.
bool ends_name(char c)
{
    if (is_blank(c))
        return true;
    switch (c) {
    case '\0': case '=': case ';': case '"': case '\'': case '(': case ')': case '{': case '}':
    case ',': case '<': case '>': case '/': case '[': case ']':
        return true;
    default:
        return false;
    }
}

// A byte as a message shows it: printable ones in quotes, others in hex.
std::string shown_byte(char c)
{
    // Without the cast a byte such as 0xE9 could be a negative char, and would then print as
    // 0xFFFFFFE9.
    unsigned char u = static_cast<unsigned char>(c);
    // The range starts after the space and stops before DEL, so a space is reported as byte 0x20
    // rather than as an invisible character in quotes.
    if (u >= 0x21 && u < 0x7F)
        return std::string("\"") + c + "\"";
    char hex[16];
    std::snprintf(hex, sizeof hex, "byte 0x%02X", u);
    return hex;
}

// `s` is the upper-case `word` in any case (ODL's keywords are).
bool is_word(const std::string &s, const char *word)
{
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= s.size())
            return false;
        char c = s[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i])
            return false;
    }
    // Refuses an `s` that merely begins with the word: "GROUPS" passes the whole loop for "GROUP"
    // with i at 5, but its size is 6.
    return i == s.size();
}

const char *kind_word(int32 kind) { return kind == HDFU_ODL_GROUP ? "GROUP" : "OBJECT"; }

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Above every radix that radix_number() accepts, so its one test `d >= radix` also refuses
    // bytes that are no digits.
    return 99;
}

// ODL's based integers: [sign]RADIX#DIGITS#, radix 2 to 16.
bool radix_number(const std::string &s, double *out)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < s.size() && (s[at] == '+' || s[at] == '-'))
        negative = s[at++] == '-';
    std::size_t hash = s.find('#', at);
    // Asks for one or two radix digits, at least one digit between the marks ("16##" is refused)
    // and a closing "#" as the last byte.
    if (hash == std::string::npos || hash == at || hash > at + 2 || s.size() < hash + 3 || s.back() != '#')
        return false;
    int radix = 0;
    for (std::size_t i = at; i < hash; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        radix = radix * 10 + (s[i] - '0');
    }
    if (radix < 2 || radix > 16)
        return false;
    // Summing in a double means a long number loses precision beyond 53 bits instead of
    // overflowing an integer.
    double v = 0;
    // Stops before the closing "#". A further "#" in between has digit value 99 and is refused.
    for (std::size_t i = hash + 1; i + 1 < s.size(); ++i) {
        int d = digit_value(s[i]);
        if (d >= radix)
            return false;
        v = v * radix + d;
    }
    *out = negative ? -v : v;
    return true;
}

// Integers and reals as ODL writes them (a sign, digits, a point, an
// exponent); "inf", "nan" and hex floats are words, not numbers.
bool as_number(const std::string &s, double *out)
{
    if (s.empty())
        return false;
    if (s.find('#') != std::string::npos)
        return radix_number(s, out);
    // The sign is skipped by hand because from_chars takes no leading "+"; the result is negated
    // at the end for a "-".
    std::size_t at = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (at >= s.size())
        return false;
    // from_chars would accept "inf" and "nan", so a digit, or a point with a digit after it, must
    // come first. This also refuses a second sign, as in "+-5".
    bool digit_first = s[at] >= '0' && s[at] <= '9';
    bool point_first = s[at] == '.' && at + 1 < s.size() && s[at + 1] >= '0' && s[at + 1] <= '9';
    if (!digit_first && !point_first)
        return false;
    if (s.find_first_of("xXpP", at) != std::string::npos)
        return false;
    double v = 0;
    const char *first = s.data() + at, *last = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // The number must use up the whole word, so "2001-01-01" stays a symbol instead of becoming
    // 2001. A value out of a double's range, such as 1E999, stays a symbol too.
    if (ec != std::errc() || ptr != last)
        return false;
    *out = s[0] == '-' ? -v : v;
    return true;
}

// Serves one run over one text. On a fault fail() records it and returns false, and each function
// passes that false up until run() stops. References into t_.nodes must not be held across add(),
// which can move the nodes.
class parser {
public:
    parser(hdfu_odl_tree &tree, const char *text, std::size_t length)
        : t_(tree), begin_(text), p_(text), end_(text + length)
    {
    }

    void run()
    {
        // Attributes of a fixed count end in NUL padding after the text.
        while (end_ > p_ && end_[-1] == '\0')
            --end_;
        // Real metadata has a node for every 30 to 60 bytes.
        t_.nodes.reserve(static_cast<std::size_t>(end_ - p_) / 32 + 1);
        // skip_space() also returns false, for a comment that is never closed, and leaves the loop
        // without a return; hence the test of `failed_` below.
        while (skip_space(true) && p_ < end_ && !ended_)
            if (!statement())
                return;
        if (failed_)
            return;
        if (!stack_.empty()) {
            // The line of the text's last byte that is not blank.
            int32 last = line_;
            // `line_` has already counted the trailing line ends, so they are taken off again: for
            // "X = 1\n\n\n" it stands at 4 and the loop brings `last` back to 1.
            for (const char *q = end_; q > begin_ && is_blank(q[-1]); --q)
                last -= q[-1] == '\n';
            const tree_node &open = t_.nodes[static_cast<std::size_t>(stack_.back())];
            fail(last, std::string("the text ends inside ") + kind_word(open.kind) + " " + open.name +
                            " (opened at line " + std::to_string(open.line) + ")");
        }
    }

private:
    hdfu_odl_tree &t_;
    const char *begin_, *p_, *end_;
    int32 line_ = 1;
    // Node indices, innermost last; an entry is pushed when an opening line has fully parsed and
    // popped when the matching closing line has.
    std::vector<int32> stack_; // open groups and objects
    // Nodes at the top have no parent to hold their `last_child`, so the latest one is kept here
    // for linking the next.
    int32 last_top_ = -1;
    bool ended_ = false;
    bool failed_ = false;

    // Gives '\0' past the end, which looks the same as a NUL byte in the text; at_end() tells the
    // two apart.
    char peek(std::size_t ahead = 0) const
    {
        return static_cast<std::size_t>(end_ - p_) > ahead ? p_[ahead] : '\0';
    }
    bool at_end() const { return p_ >= end_; }
    // Needs a byte to step over, so the caller checks at_end() first. Steps that may cross a line
    // end must come through here, or later messages name the wrong line.
    void advance()
    {
        if (*p_ == '\n')
            ++line_;
        ++p_;
    }

    // Keeps the first fault and ignores later ones. The constant false lets a caller report and
    // stop in one return statement.
    bool fail(int32 line, const std::string &why)
    {
        if (!failed_) {
            failed_ = true;
            t_.error_line = line;
            t_.error = why;
        }
        return false;
    }

    // Blanks and comments; with `newlines` false the walk stops at a line
    // end. False when a comment is never closed.
    bool skip_space(bool newlines)
    {
        while (!at_end()) {
            char c = *p_;
            if (c == ' ' || c == '\t') {
                ++p_;
            } else if (c == '\n' && !newlines) {
                // The line end is left unread, so that end_statement() can see it.
                return true;
            } else if (is_blank(c)) {
                advance();
            } else if (c == '/' && peek(1) == '*') {
                int32 line = line_;
                advance();
                advance();
                // Line ends inside a comment are crossed even when `newlines` is false, so a
                // statement may go on after a comment that spans lines.
                while (!at_end() && !(*p_ == '*' && peek(1) == '/'))
                    advance();
                if (at_end())
                    return fail(line, "the comment begun at line " + std::to_string(line) + " is never closed");
                advance();
                advance();
            } else {
                return true;
            }
        }
        return true;
    }

    // Appends a node as the last child of `parent` (-1: at the top).
    int32 add(int32 kind, std::string name, int32 line, int32 parent)
    {
        // The index fits an int32 because hdfu_odl_parse refuses texts longer than half of
        // INT32_MAX, and each node takes at least one byte of text.
        int32 index = static_cast<int32>(t_.nodes.size());
        tree_node n;
        n.kind = kind;
        n.name = std::move(name);
        n.line = line;
        n.parent = parent;
        t_.nodes.push_back(std::move(n));
        // Taken after push_back, which may move the nodes and would leave an earlier pointer
        // dangling.
        int32 *last = parent < 0 ? &last_top_ : &t_.nodes[static_cast<std::size_t>(parent)].last_child;
        // An earlier sibling gets the link to the new node; without one, the node becomes its
        // parent's first child.
        if (*last >= 0)
            t_.nodes[static_cast<std::size_t>(*last)].next_sibling = index;
        else if (parent >= 0)
            t_.nodes[static_cast<std::size_t>(parent)].first_child = index;
        *last = index;
        if (parent >= 0)
            ++t_.nodes[static_cast<std::size_t>(parent)].children;
        return index;
    }

    void add_value(int32 index, const value &v)
    {
        {
            // The inner scope ends this reference before the loop below, where add() may
            // reallocate the nodes.
            tree_node &n = t_.nodes[static_cast<std::size_t>(index)];
            n.value_type = v.type;
            n.text = v.text;
            n.number = v.number;
            n.unit = v.unit;
        }
        // Each item is added and filled, with its own items, before the next one, which keeps a
        // subtree contiguous. The recursion is bounded by the depth check in list().
        for (const value &item : v.items)
            add_value(add(HDFU_ODL_ITEM, std::string(), item.line, index), item);
    }

    int32 parent() const { return stack_.empty() ? -1 : stack_.back(); }

    // (A name holds no line end: the walks below step without counting.)
    std::string name_here()
    {
        // Returns an empty name without moving when the next byte cannot be part of one; callers
        // decide whether that is a fault. Letter case is kept.
        const char *s = p_;
        while (!at_end() && !ends_name(*p_))
            ++p_;
        return std::string(s, p_);
    }

    // After a statement: blanks, comments and one ";" on its line, then the
    // line's end. `what` names the statement, for the message alone.
    template <class What> bool end_statement(What what)
    {
        // `what` is a callable, so its text is built when a message needs it and not for each good
        // statement.
        if (!skip_space(false))
            return false;
        if (peek() == ';' && !at_end()) {
            advance();
            if (!skip_space(false))
                return false;
        }
        // The line end stays for run() to skip. Two statements on one line are refused: in "A = 1;
        // B = 2" the walk stops at "B" and fails.
        if (at_end() || *p_ == '\n')
            return true;
        return fail(line_, "unexpected " + shown_byte(*p_) + " after " + what());
    }

    bool statement()
    {
        const int32 line = line_;
        const std::string name = name_here();
        if (name.empty())
            return fail(line, "unexpected " + shown_byte(peek()) + " where a statement should begin");
        if (!skip_space(false))
            return false;
        // The "=" is only looked at here; label() or the attribute branch below steps over it.
        const bool assigns = peek() == '=' && !at_end();

        if (is_word(name, "END")) {
            if (!stack_.empty()) {
                const tree_node &open = t_.nodes[static_cast<std::size_t>(stack_.back())];
                return fail(line, std::string("END while ") + kind_word(open.kind) + " " + open.name +
                                      " (opened at line " + std::to_string(open.line) + ") is still open");
            }
            ended_ = true; // what follows END is not metadata
            return true;
        }
        // Keywords are tested before attributes, so "Group = X" opens a group and cannot become an
        // attribute named Group.
        if (is_word(name, "END_GROUP") || is_word(name, "END_OBJECT"))
            return close(line, is_word(name, "END_GROUP") ? HDFU_ODL_GROUP : HDFU_ODL_OBJECT, name, assigns);
        const bool group = is_word(name, "GROUP") || is_word(name, "BEGIN_GROUP");
        if (group || is_word(name, "OBJECT") || is_word(name, "BEGIN_OBJECT"))
            return open(line, group ? HDFU_ODL_GROUP : HDFU_ODL_OBJECT, name, assigns);

        if (!assigns)
            return fail(line, name + " is not followed by \"=\"");
        advance();
        value v;
        if (!scalar_or_list(v, 0, true))
            return false;
        if (!end_statement([&] { return "the value of " + name; }))
            return false;
        // Added after end_statement() has accepted the line, so a value followed by stray bytes
        // leaves no node behind.
        int32 index = add(HDFU_ODL_ATTRIBUTE, name, line, parent());
        add_value(index, v);
        // A repeated CLASS replaces the earlier one here. The keyword is matched in any case,
        // unlike the names in a path.
        if (is_word(name, "CLASS") && parent() >= 0)
            t_.nodes[static_cast<std::size_t>(parent())].class_node = index;
        return true;
    }

    // The name after "GROUP =" or "END_GROUP =": a word or a quoted text.
    bool label(std::string *out)
    {
        // Expects `p_` on the "=", as statement() leaves it when `assigns` is true.
        advance(); // "="
        if (!skip_space(false))
            return false;
        value v;
        if (!at_end() && (*p_ == '"' || *p_ == '\'')) {
            if (!quoted(v))
                return false;
            *out = v.text;
        } else {
            *out = name_here();
        }
        return true;
    }

    bool open(int32 line, int32 kind, const std::string &keyword, bool assigns)
    {
        std::string name;
        if (!assigns)
            return fail(line, keyword + " needs a name: " + keyword + " = NAME");
        if (!label(&name))
            return false;
        if (name.empty())
            return fail(line, keyword + " = has no name");
        if (!end_statement([&] { return keyword + " = " + name; }))
            return false;
        // Checked before the node is added, so a refused group or object leaves neither a node nor
        // a stack entry.
        if (stack_.size() >= static_cast<std::size_t>(max_depth))
            return fail(line, "groups and objects nest deeper than " + std::to_string(max_depth) + " levels");
        // parent() is read before the push, which makes the new node a child of the group or
        // object around it.
        stack_.push_back(add(kind, name, line, parent()));
        return true;
    }

    bool close(int32 line, int32 kind, const std::string &keyword, bool assigns)
    {
        std::string name;
        // The name is optional here: a bare END_GROUP, or one with nothing after its "=", closes
        // the innermost group by kind alone.
        if (assigns && !label(&name))
            return false;
        auto what = [&] { return name.empty() ? keyword : keyword + " = " + name; };
        if (stack_.empty())
            return fail(line, what() + " closes nothing: no GROUP or OBJECT is open");
        // This reference stays valid through the function because closing adds no node.
        const tree_node &open = t_.nodes[static_cast<std::size_t>(stack_.back())];
        auto opened = [&] {
            return std::string(kind_word(open.kind)) + " " + open.name + " (opened at line " +
                   std::to_string(open.line) + ")";
        };
        if (open.kind != kind)
            return fail(line, what() + " while " + opened() + " is still open");
        // Names are compared with their case, although the keywords are not: "END_GROUP = swath"
        // does not close "GROUP = Swath".
        if (!name.empty() && name != open.name)
            return fail(line, what() + " does not close " + opened());
        if (!end_statement(what))
            return false;
        stack_.pop_back();
        return true;
    }

    // "text" or 'symbol'; either may span lines.
    bool quoted(value &v)
    {
        const char quote = *p_;
        const int32 line = line_;
        // There are no escapes: a backslash is an ordinary byte, and the next quote of the same
        // kind ends the text.
        advance();
        const char *s = p_;
        while (!at_end() && *p_ != quote) {
            // hdfu_odl_node_at gives the text as a C string, which a NUL would cut short.
            if (*p_ == '\0')
                return fail(line_, "a NUL byte inside the text begun at line " + std::to_string(line));
            advance();
        }
        if (at_end())
            return fail(line, std::string("the text begun at line ") + std::to_string(line) +
                                  " is never closed (no closing " + quote + ")");
        v.text.assign(s, p_);
        v.type = quote == '"' ? HDFU_ODL_TEXT : HDFU_ODL_SYMBOL;
        advance();
        return true;
    }

    // A value: at the top of a statement an unquoted one runs to the line's
    // end or ";" (the TSDIS form writes "Key=HDF Version 4.2, Release 4;"),
    // inside a sequence to the next blank or punctuation.
    bool scalar_or_list(value &v, int depth, bool top)
    {
        // A statement's value has to begin on the line of its "=", unless a comment carries it
        // further, while an item of a sequence may follow on a later line.
        if (!skip_space(!top))
            return false;
        v.line = line_;
        char c = peek();
        if (at_end()) {
            if (!top)
                return fail(line_, "the text ends inside a sequence");
            v.type = HDFU_ODL_SYMBOL; // "NAME =" with nothing after it
            return true;
        }
        if (c == '(' || c == '{') {
            if (!list(v, depth))
                return false;
        } else if (c == '"' || c == '\'') {
            if (!quoted(v))
                return false;
        } else {
            const char *s = p_;
            if (top) {
                // A "<" stops the value so that unit() can read it, and a slash does so only as
                // the start of a comment, so "a/b" stays whole.
                while (!at_end() && *p_ != '\n' && *p_ != ';' && *p_ != '<' && *p_ != '\0' &&
                       !(*p_ == '/' && peek(1) == '*'))
                    ++p_;
            } else {
                while (!at_end() && !is_blank(*p_) && *p_ != ',' && *p_ != ')' && *p_ != '}' && *p_ != '(' &&
                       *p_ != '{' && *p_ != '"' && *p_ != '<' && *p_ != ';' && *p_ != '\0' &&
                       !(*p_ == '/' && peek(1) == '*'))
                    ++p_;
                // Nothing was consumed, as in "(1, ;)", so going on would store an empty item.
                if (p_ == s)
                    return fail(line_, "unexpected " + shown_byte(peek()) + " where a value should be");
            }
            std::string word(s, p_);
            // Drops blanks left before a "<", ";" or comment, and the "\r" of a line that ends in
            // "\r\n".
            while (!word.empty() && is_blank(word.back()))
                word.pop_back();
            // A quote inside an unquoted value is damage, not a value.
            if (word.find('"') != std::string::npos)
                return fail(v.line, "a quote inside the unquoted value \"" + word.substr(0, 40) + "\"");
            v.text = word;
            // The spelling stays in `text` even for a number, so "007" gives the number 7 and
            // still reads "007".
            v.type = as_number(word, &v.number) ? HDFU_ODL_NUMBER : HDFU_ODL_SYMBOL;
        }
        // Runs for lists as well as single values: in "(1 <m>, 2) <s>" the first item gets "m" and
        // the sequence gets "s".
        return unit(v);
    }

    // "<unit>" after a value, on the same line.
    bool unit(value &v)
    {
        const char *mark = p_;
        const int32 mark_line = line_;
        if (!skip_space(false))
            return false;
        if (peek() != '<' || at_end()) {
            // Both position and line go back, since the blanks or comment just skipped may have
            // crossed line ends; restoring `p_` alone would count them twice.
            p_ = mark; // what follows belongs to the caller
            line_ = mark_line;
            return true;
        }
        const int32 line = line_;
        advance();
        const char *s = p_;
        while (!at_end() && *p_ != '>' && *p_ != '\n' && *p_ != '\0')
            advance();
        if (peek() != '>' || at_end())
            return fail(line, "the unit begun at line " + std::to_string(line) + " has no closing \">\"");
        std::string u(s, p_);
        advance();
        // For a unit that is all blanks the search gives npos, and erase then clears the whole
        // string.
        u.erase(0, u.find_first_not_of(" \t"));
        while (!u.empty() && is_blank(u.back()))
            u.pop_back();
        v.unit = u;
        return true;
    }

    bool list(value &v, int depth)
    {
        const char open = *p_, close = open == '(' ? ')' : '}';
        const int32 line = line_;
        auto begun = [&] {
            return std::string(open == '(' ? "the sequence" : "the set") + " begun at line " + std::to_string(line);
        };
        // Tested before any item is read, which bounds the recursion between list() and
        // scalar_or_list(), and with it that of add_value() over the finished items.
        if (depth + 1 >= max_depth)
            return fail(line, "sequences nest deeper than " + std::to_string(max_depth) + " levels");
        v.type = open == '(' ? HDFU_ODL_SEQUENCE : HDFU_ODL_SET;
        advance();
        bool want_item = true; // at the start, or after a comma
        for (;;) {
            if (!skip_space(true))
                return false;
            if (at_end())
                return fail(line, begun() + " is never closed (no " + std::string(1, close) + ")");
            char c = *p_;
            // The closing mark is tested first, whatever `want_item` says, so "()" is an empty
            // sequence and "(1, 2,)" has two items.
            if (c == close) {
                advance();
                return true;
            }
            if (c == ',' && !want_item) {
                advance();
                want_item = true;
                continue;
            }
            // Catches a missing comma, as in "(1 2)", and the wrong closing mark after an item, as
            // in "{1)".
            if (!want_item)
                return fail(line_, "expected \",\" or \"" + std::string(1, close) + "\" in " + begun() +
                                       ", found " + shown_byte(c));
            // An item is due here, so a second comma, as in "(1,,2)", or the other kind's closing
            // mark is a fault.
            if (c == ',' || c == ')' || c == '}')
                return fail(line_, "unexpected " + shown_byte(c) + " in " + begun());
            value item;
            if (!scalar_or_list(item, depth + 1, false))
                return false;
            v.items.push_back(std::move(item));
            want_item = false;
        }
    }
};

// One step of a path: a name and an optional [KEY="VALUE"] condition.
struct step {
    std::string name, key, value;
};

// Splits SWATH/OBJECT[CLASS="1"]/X into three steps, the second with key CLASS and value 1. `at`
// is the start of the next step, or npos once the path is used up.
bool parse_path(const char *path, std::vector<step> *steps, std::string *why)
{
    const std::string p = path;
    if (p.empty()) {
        *why = "the path is empty";
        return false;
    }
    std::size_t at = 0;
    for (;;) {
        step s;
        std::size_t stop = p.find_first_of("/[", at);
        s.name = p.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        // Covers a leading "/" and a doubled one, since both leave nothing before the next mark.
        if (s.name.empty()) {
            *why = "step " + std::to_string(steps->size() + 1) + " of the path has no name";
            return false;
        }
        at = stop;
        if (at != std::string::npos && p[at] == '[') {
            // The first "]" ends the condition, so a value cannot contain one. It may contain "/",
            // because the search for the next step resumes after the bracket.
            std::size_t close = p.find(']', at);
            std::size_t eq = p.find('=', at);
            if (close == std::string::npos || eq == std::string::npos || eq > close) {
                *why = "the condition of " + s.name + " is not [KEY=\"VALUE\"]";
                return false;
            }
            // Key and value are taken as written, with blanks around "=" kept, so those blanks
            // must match too.
            s.key = p.substr(at + 1, eq - at - 1);
            s.value = p.substr(eq + 1, close - eq - 1);
            // The size test keeps a lone quote from counting as both its own opening and closing
            // mark.
            if (s.value.size() >= 2 && (s.value.front() == '"' || s.value.front() == '\'') &&
                s.value.back() == s.value.front())
                s.value = s.value.substr(1, s.value.size() - 2);
            if (s.key.empty()) {
                *why = "the condition of " + s.name + " names no KEY";
                return false;
            }
            at = close + 1;
            if (at < p.size() && p[at] != '/') {
                *why = "\"" + p.substr(at, 1) + "\" follows the condition of " + s.name + "; a \"/\" must";
                return false;
            }
            if (at >= p.size())
                at = std::string::npos;
        }
        steps->push_back(s);
        if (at == std::string::npos)
            return true;
        ++at; // "/"
        if (at >= p.size()) {
            *why = "the path ends in \"/\"";
            return false;
        }
    }
}

bool matches(const hdfu_odl_tree &t, int32 index, const step &s)
{
    const tree_node &n = t.nodes[static_cast<std::size_t>(index)];
    // Items carry no name and can never be a step. Names must match exactly, case included.
    if (n.kind == HDFU_ODL_ITEM || n.name != s.name)
        return false;
    if (s.key.empty())
        return true;
    for (int32 c = n.first_child; c >= 0; c = t.nodes[static_cast<std::size_t>(c)].next_sibling) {
        const tree_node &a = t.nodes[static_cast<std::size_t>(c)];
        // The comparison is of text, not of numbers: [N=1] does not match an attribute written
        // 1.0. Sequences and sets keep their values in child items and cannot meet a condition.
        // One matching attribute is enough when the key repeats.
        if (a.kind == HDFU_ODL_ATTRIBUTE && a.name == s.key && a.text == s.value &&
            a.value_type != HDFU_ODL_SEQUENCE && a.value_type != HDFU_ODL_SET)
            return true;
    }
    return false;
}

// Cuts the message to fit and always ends it: a buffer of 8 bytes gets at most 7 and the NUL. A
// null or zero-sized buffer is left alone.
void give(const std::string &text, char *why, std::size_t why_size)
{
    if (why == nullptr || why_size == 0)
        return;
    std::size_t n = std::min(text.size(), why_size - 1);
    std::memcpy(why, text.data(), n);
    why[n] = '\0';
}

} // namespace

extern "C" {

hdfu_odl_tree *hdfu_odl_parse(const char *text, size_t length)
{
    // A null text with length 0 is accepted and gives an empty tree without an error.
    if (text == nullptr && length > 0)
        return nullptr;
    hdfu_odl_tree *tree = new (std::nothrow) hdfu_odl_tree;
    if (tree == nullptr)
        return nullptr;
    // Keeps node indices and line numbers within int32. The refusal is reported through the tree,
    // like a syntax fault, not as a null pointer.
    if (length > static_cast<size_t>(INT32_MAX) / 2) {
        tree->error_line = 1;
        tree->error = "the text is larger than a tree can number";
        return tree;
    }
    if (length > 0)
        parser(*tree, text, length).run();
    return tree;
}

void hdfu_odl_free(hdfu_odl_tree *tree) { delete tree; }

int hdfu_odl_error(const hdfu_odl_tree *tree, int32 *line, char *why, size_t why_size)
{
    if (tree == nullptr)
        return -1;
    // Either output may be null. Without a fault the line is 0 and the message is the empty
    // string, so both are set in either case.
    if (line != nullptr)
        *line = tree->error.empty() ? 0 : tree->error_line;
    give(tree->error, why, why_size);
    return tree->error.empty() ? 0 : 1;
}

int32 hdfu_odl_count(const hdfu_odl_tree *tree)
{
    return tree == nullptr ? 0 : static_cast<int32>(tree->nodes.size());
}

int hdfu_odl_node_at(const hdfu_odl_tree *tree, int32 index, hdfu_odl_node *node)
{
    // A refused index or null argument returns -1 and leaves `node` as it was.
    if (tree == nullptr || node == nullptr || index < 0 || index >= hdfu_odl_count(tree))
        return -1;
    const tree_node &n = tree->nodes[static_cast<std::size_t>(index)];
    node->kind = n.kind;
    node->name = n.name.c_str();
    node->line = n.line;
    node->parent = n.parent;
    node->first_child = n.first_child;
    node->next_sibling = n.next_sibling;
    node->children = n.children;
    node->value_type = n.value_type;
    node->text = n.text.c_str();
    node->number = n.number;
    node->unit = n.unit.c_str();
    // Null when the node has no CLASS attribute directly inside it; otherwise the text of that
    // attribute, also owned by the tree.
    node->class_name =
        n.class_node >= 0 ? tree->nodes[static_cast<std::size_t>(n.class_node)].text.c_str() : nullptr;
    return 0;
}

// Returns the number of matching nodes and puts the earliest in `first`, or 0 and -1 when none
// match. A bad path returns -1, fills `why` and leaves `first` untouched.
int32 hdfu_odl_find(const hdfu_odl_tree *tree, const char *path, int32 *first, char *why, size_t why_size)
{
    std::vector<step> steps;
    std::string reason;
    if (tree == nullptr || path == nullptr) {
        give("no tree or no path was given", why, why_size);
        return -1;
    }
    if (!parse_path(path, &steps, &reason)) {
        give(reason, why, why_size);
        return -1;
    }
    const std::size_t n = tree->nodes.size();
    // Node i's descendants are the indices (i, end[i]): children follow
    // their parent in the order of the text.
    std::vector<int32> end(n);
    // Runs backwards because a last child has a higher index than its parent and must have its end
    // first. With group 0 holding attribute 1, whose item is 2, and node 3 at the top, end[2] is
    // 3, and end[1] and end[0] copy it: the group's descendants are 1 and 2.
    for (std::size_t i = n; i-- > 0;) {
        const tree_node &node = tree->nodes[i];
        end[i] = node.last_child >= 0 ? end[static_cast<std::size_t>(node.last_child)] : static_cast<int32>(i) + 1;
    }
    std::vector<int32> current = {-1}; // -1: the whole text
    for (const step &s : steps) {
        // Marks rather than a list, because a node inside two nested matches of the previous step
        // would otherwise be counted twice.
        std::vector<char> hit(n, 0);
        for (int32 c : current) {
            // For -1 the range is 0 to n. Each step looks through descendants at any depth, so
            // "A/B" also finds a B several groups below A.
            int32 from = c + 1, to = c < 0 ? static_cast<int32>(n) : end[static_cast<std::size_t>(c)];
            for (int32 d = from; d < to; ++d)
                if (!hit[static_cast<std::size_t>(d)] && matches(*tree, d, s))
                    hit[static_cast<std::size_t>(d)] = 1;
        }
        current.clear();
        // Collecting in index order keeps `current` in text order, so its front is the earliest
        // match.
        for (std::size_t d = 0; d < n; ++d)
            if (hit[d])
                current.push_back(static_cast<int32>(d));
        if (current.empty())
            break;
    }
    if (first != nullptr)
        *first = current.empty() ? -1 : current.front();
    return static_cast<int32>(current.size());
}

} // extern "C"
