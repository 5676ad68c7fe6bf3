// The ODL tree parser of the C core: the forms real metadata takes, what
// malformed text gives, path lookups, and every metadata attribute of the
// real sample files against their truth JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hdf_utils.h"
#include "support.h"
#include "truth.h"

using nlohmann::json;

namespace {

using tree_ptr = std::unique_ptr<hdfu_odl_tree, void (*)(hdfu_odl_tree *)>;

// The length goes with the pointer, so NUL bytes inside the text reach the parser instead of
// ending it. Callers often pass a temporary string and read the tree's names and values after it
// is gone, so the tests rely on the tree holding its own copy of the text.
tree_ptr parse(const std::string &text) { return tree_ptr(hdfu_odl_parse(text.data(), text.size()), hdfu_odl_free); }

// An index the tree refuses is recorded as a test failure, with the index in the message, and the
// caller gets a zeroed node instead of indeterminate fields. EXPECT is used because gtest's ASSERT
// cannot leave a function that returns a value.
hdfu_odl_node node(const hdfu_odl_tree *t, int32 i)
{
    hdfu_odl_node n{};
    EXPECT_EQ(hdfu_odl_node_at(t, i, &n), 0) << i;
    return n;
}

// Declared ahead because value_of and items_of call each other: a list's items may be lists
// themselves.
std::string value_of(const hdfu_odl_tree *t, int32 i);

std::string items_of(const hdfu_odl_tree *t, const hdfu_odl_node &n)
{
    std::string out;
    // The items of a list are chained by next_sibling, and a negative index ends the chain. An
    // empty list starts with a negative first_child, so the loop does not run and B = () is shown
    // as "()".
    for (int32 c = n.first_child; c >= 0; c = node(t, c).next_sibling)
        out += (out.empty() ? "" : ",") + value_of(t, c);
    return out;
}

// A value in a compact form that shows its type: n:12, t:"x", s:word,
// (a,b) for a sequence, {a,b} for a set, <unit> after it.
std::string value_of(const hdfu_odl_tree *t, int32 i)
{
    hdfu_odl_node n = node(t, i);
    std::string v;
    // The prefix is what lets a test tell 12 read as a number (n:12) from "12" read as text
    // (t:"12") or a bare word (s:). A type not listed becomes "?", which matches no expected
    // string.
    switch (n.value_type) {
    case HDFU_ODL_NUMBER: v = "n:" + std::string(n.text); break;
    case HDFU_ODL_TEXT: v = "t:\"" + std::string(n.text) + "\""; break;
    case HDFU_ODL_SYMBOL: v = "s:" + std::string(n.text); break;
    case HDFU_ODL_SEQUENCE: v = "(" + items_of(t, n) + ")"; break;
    case HDFU_ODL_SET: v = "{" + items_of(t, n) + "}"; break;
    default: v = "?";
    }
    // A value without a unit has an empty string here, not a null pointer. List items carry units
    // of their own: (1 <m>, 2) becomes (n:1<m>,n:2).
    if (n.unit[0] != '\0')
        v += "<" + std::string(n.unit) + ">";
    return v;
}

// Writes the entry at `first` and its later siblings, separated by blanks, and recurses into the
// children of each group or object. A negative `first` gives "", which is how a container with no
// entries comes out as G:G{}.
std::string describe(const hdfu_odl_tree *t, int32 first)
{
    std::string out;
    // The step is at the end of the body, because the next index comes from the node fetched
    // inside it.
    for (int32 i = first; i >= 0;) {
        hdfu_odl_node n = node(t, i);
        if (!out.empty())
            out += " ";
        if (n.kind == HDFU_ODL_ATTRIBUTE) {
            out += std::string(n.name) + "=" + value_of(t, i);
        } else {
            // List items do not get here: the recursion follows the children of containers, while
            // those of attributes go through value_of. What is neither attribute nor group is
            // therefore an object.
            out += std::string(n.kind == HDFU_ODL_GROUP ? "G:" : "O:") + n.name;
            // class_name is null when the container has no CLASS, so it is tested before use. The
            // CLASS attribute is still listed among the children, hence O:C[2]{CLASS=t:"2" ...}.
            if (n.class_name)
                out += "[" + std::string(n.class_name) + "]";
            out += "{" + describe(t, n.first_child) + "}";
        }
        i = n.next_sibling;
    }
    return out;
}

// Node 0 is the first top-level statement and the others follow as its siblings. An empty tree has
// no node 0, so -1 is passed and the result is "".
std::string describe(const hdfu_odl_tree *t) { return describe(t, hdfu_odl_count(t) > 0 ? 0 : -1); }

struct fault {
    int result = -1;
    int32 line = 0;
    std::string why;
};

fault fault_of(const hdfu_odl_tree *t)
{
    fault f;
    char why[256] = "";
    // The reason is copied into a std::string, so the fault outlives the tree it came from.
    // Callers use this to ask about a tree that lives for one expression.
    f.result = hdfu_odl_error(t, &f.line, why, sizeof why);
    f.why = why;
    return f;
}

} // namespace

TEST(OdlTree, ParsesTheFormsRealMetadataTakes)
{
    // Each text is compared with the whole string describe gives, so kinds, order, nesting and
    // value types are checked at once. Numbers keep their spelling (+7 stays n:+7). A comma ends a
    // bare word inside a list but belongs to it outside one, as in "Release 4, January 25, 2009".
    // In the NUL padding case the 15 bytes are 10 of text, the four written NULs and the literal's
    // own terminator.
    struct {
        const char *what;
        std::string text;
        std::string tree;
    } cases[] = {
        {"inventory", "\nGROUP                  = INVENTORYMETADATA\n  GROUPTYPE            = MASTERGROUP\n"
                      "  OBJECT                 = LOCALGRANULEID\n    NUM_VAL              = 1\n"
                      "    VALUE                = \"MOD04.hdf\"\n  END_OBJECT             = LOCALGRANULEID\n"
                      "END_GROUP              = INVENTORYMETADATA\nEND\n",
         "G:INVENTORYMETADATA{GROUPTYPE=s:MASTERGROUP O:LOCALGRANULEID{NUM_VAL=n:1 VALUE=t:\"MOD04.hdf\"}}"},
        {"CLASS of containers", "OBJECT = C\n  CLASS = \"2\"\n  GROUP = Q\n    CLASS = \"2\"\n  END_GROUP = Q\n"
                                "END_OBJECT = C\n",
         "O:C[2]{CLASS=t:\"2\" G:Q[2]{CLASS=t:\"2\"}}"},
        {"structure metadata", "GROUP=GRID_1\n\tGridName=\"G\"\n\tXDim=1200\n\tUpperLeftPointMtrs=(-20015109.354000,"
                               "1111950.519667)\n\tProjection=GCTP_SNSOID\n\tDimList=(\"YDim\",\"XDim\")\n"
                               "END_GROUP=GRID_1\nEND\n",
         "G:GRID_1{GridName=t:\"G\" XDim=n:1200 UpperLeftPointMtrs=(n:-20015109.354000,n:1111950.519667) "
         "Projection=s:GCTP_SNSOID DimList=(t:\"YDim\",t:\"XDim\")}"},
        {"TSDIS toolkit form", "OBJECT=OrbitNumber;\n\tValue=-9999;\n\tData_Location=PGE;\nEND_OBJECT=OrbitNumber;\n"
                               "OBJECT=RangeBeginningDate;\n\tValue=2000/10/03;\nEND_OBJECT=RangeBeginningDate;\nEND;\n",
         "O:OrbitNumber{Value=n:-9999 Data_Location=s:PGE} O:RangeBeginningDate{Value=s:2000/10/03}"},
        {"Key=Value lines", "FormatPackage=HDF Version 4.2 Release 4, January 25, 2009;\nGranuleNumber=;\n"
                            "NumberOfGrids=1;\n",
         "FormatPackage=s:HDF Version 4.2 Release 4, January 25, 2009 GranuleNumber=s: NumberOfGrids=n:1"},
        {"wrapped lists", "VALUE = (\"a.hdf\",\n                 \"b.hdf\",\n  \"c.hdf\")\nS = {1,\n 2}\n",
         "VALUE=(t:\"a.hdf\",t:\"b.hdf\",t:\"c.hdf\") S={n:1,n:2}"},
        {"nested and empty lists", "A = ((1, 2), (3, 4))\nB = ()\nC = ( x , 'y z' )\n",
         "A=((n:1,n:2),(n:3,n:4)) B=() C=(s:x,s:y z)"},
        {"numbers", "A = 12\nB = -0.5\nC = 1.5E-3\nD = +7\nE = .25\nF = 16#FF#\nG = -2#101#\n",
         "A=n:12 B=n:-0.5 C=n:1.5E-3 D=n:+7 E=n:.25 F=n:16#FF# G=n:-2#101#"},
        {"words that are not numbers", "A = 3A11\nB = 00:20:00.000000Z\nC = inf\nD = 0x10\nE = 2015-01-21\n",
         "A=s:3A11 B=s:00:20:00.000000Z C=s:inf D=s:0x10 E=s:2015-01-21"},
        {"units", "A = 12.5 <km>\nB = (1 <m>, 2)\n", "A=n:12.5<km> B=(n:1<m>,n:2)"},
        {"comments", "/* a header\n   over lines */\nGROUP = G /* the group */\n  X = 1 /* one */\nEND_GROUP = G\n",
         "G:G{X=n:1}"},
        {"text over lines", "T = \"first\n  second\"\nU = \"\"\n", "T=t:\"first\n  second\" U=t:\"\""},
        {"blanks kept inside quotes", "V = \"    0.00\"\n", "V=t:\"    0.00\""},
        {"blanks after unquoted values", "A = MOD04 L2   \t  \nB = 12  \r\nC=x  ;\nD = (y   , z  )\nE = w   /* c */\n",
         "A=s:MOD04 L2 B=n:12 C=s:x D=(s:y,s:z) E=s:w"},
        {"BEGIN_ forms and CRLF", "BEGIN_GROUP = G\r\n  BEGIN_OBJECT = O\r\n  X = 1\r\n  END_OBJECT\r\nEND_GROUP\r\n",
         "G:G{O:O{X=n:1}}"},
        {"NUL padding", std::string("X = 1\nEND\n\0\0\0\0", 15), "X=n:1"},
        {"nothing after END is read", "X = 1\nEND\nthis is not ODL (\n", "X=n:1"},
        {"no END at all", "GROUP = G\nEND_GROUP = G\n", "G:G{}"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tree_ptr t = parse(c.text);
        ASSERT_TRUE(t);
        EXPECT_EQ(describe(t.get()), c.tree);
        // The right tree is not enough: the text must also be read without a fault, and the line
        // must then be 0.
        fault f = fault_of(t.get());
        EXPECT_EQ(f.result, 0) << f.why;
        EXPECT_EQ(f.line, 0);
    }
}

TEST(OdlTree, NodesKnowTheirLinesParentsAndNumbers)
{
    tree_ptr t = parse("\nGROUP = G\n  A = 2.5\n  OBJECT = O\n    CLASS = \"7\"\n    L = (\"x\",\n"
                       "         \"y\")\n  END_OBJECT = O\nEND_GROUP = G\n");
    // The table below is indexed by node number, so a different count stops the test here.
    ASSERT_EQ(hdfu_odl_count(t.get()), 7);
    struct {
        int32 kind, line, parent, children;
        const char *name;
    } want[] = {
        {HDFU_ODL_GROUP, 2, -1, 2, "G"},  {HDFU_ODL_ATTRIBUTE, 3, 0, 0, "A"},   {HDFU_ODL_OBJECT, 4, 0, 2, "O"},
        {HDFU_ODL_ATTRIBUTE, 5, 2, 0, "CLASS"}, {HDFU_ODL_ATTRIBUTE, 6, 2, 2, "L"}, {HDFU_ODL_ITEM, 6, 4, 0, ""},
        {HDFU_ODL_ITEM, 7, 4, 0, ""},
    };
    for (int32 i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        hdfu_odl_node n = node(t.get(), i);
        EXPECT_EQ(n.kind, want[i].kind);
        EXPECT_EQ(n.line, want[i].line);
        EXPECT_EQ(n.parent, want[i].parent);
        EXPECT_EQ(n.children, want[i].children);
        EXPECT_STREQ(n.name, want[i].name);
    }
    EXPECT_DOUBLE_EQ(node(t.get(), 1).number, 2.5);
    // The class comes without its quotes, and is null, not "", for a container that has none;
    // describe depends on that.
    EXPECT_STREQ(node(t.get(), 2).class_name, "7");
    EXPECT_EQ(node(t.get(), 0).class_name, nullptr);
    hdfu_odl_node n;
    // Seven nodes make 0 to 6 the valid indices, so 7 is the first one past the end.
    EXPECT_EQ(hdfu_odl_node_at(t.get(), 7, &n), -1);
    EXPECT_EQ(hdfu_odl_node_at(t.get(), -1, &n), -1);
    EXPECT_EQ(hdfu_odl_node_at(t.get(), 0, nullptr), -1);
}

TEST(OdlTree, MalformedTextGivesTheLineAndKeepsWhatCameBefore)
{
    // `line` is where the unclosed text, comment, unit or list began, or otherwise where the
    // parser met the fault. `kept` shows that the faulty statement is dropped whole: VALUE = (1,
    // leaves no VALUE, not even with its first item. Containers opened before the fault stay, so a
    // wrong END_OBJECT still gives O:A{}. The explicit string lengths keep the bytes after an
    // embedded NUL.
    struct {
        const char *what;
        std::string text;
        int32 line;
        std::string says;
        std::string kept;
    } cases[] = {
        {"cut off mid-object", "GROUP = G\n  OBJECT = O\n    NUM_VAL = 1\n    VALUE = (1,\n", 4,
         "the sequence begun at line 4 is never closed", "G:G{O:O{NUM_VAL=n:1}}"},
        {"cut off after a statement", "GROUP = G\n  OBJECT = O\n    VALUE = 1\n", 3,
         "the text ends inside OBJECT O (opened at line 2)", "G:G{O:O{VALUE=n:1}}"},
        {"text never closed", "A = 1\nB = \"abc\nC = 2\n", 2, "the text begun at line 2 is never closed", "A=n:1"},
        {"comment never closed", "A = 1 /* note\nB = 2\n", 1, "the comment begun at line 1 is never closed", ""},
        {"unit never closed", "A = 1 <km\n", 1, "the unit begun at line 1 has no closing \">\"", ""},
        {"list closed by the wrong bracket", "A = (1, 2}\n", 1, "expected \",\" or \")\" in the sequence", ""},
        {"two commas", "A = (1,,2)\n", 1, "unexpected \",\" in the sequence", ""},
        {"END_OBJECT of another name", "OBJECT = A\nEND_OBJECT = B\n", 2,
         "END_OBJECT = B does not close OBJECT A (opened at line 1)", "O:A{}"},
        {"END_GROUP for an OBJECT", "OBJECT = A\nEND_GROUP = A\n", 2,
         "END_GROUP = A while OBJECT A (opened at line 1) is still open", "O:A{}"},
        {"END_GROUP with nothing open", "X = 1\nEND_GROUP = G\n", 2, "closes nothing", "X=n:1"},
        {"END inside a group", "GROUP = G\nEND\n", 2, "END while GROUP G (opened at line 1) is still open", "G:G{}"},
        {"no \"=\"", "A = 1\nB 2\n", 2, "B is not followed by \"=\"", "A=n:1"},
        {"GROUP without a name", "GROUP =\n", 1, "GROUP = has no name", ""},
        {"junk after a value", "A = \"x\" y\n", 1, "unexpected \"y\" after the value of A", ""},
        {"a NUL inside", std::string("A = 1\n\0B = 2\n", 13), 2, "unexpected byte 0x00", "A=n:1"},
        {"a NUL inside a text", std::string("A = \"x\0y\"\n", 10), 1, "a NUL byte inside the text", ""},
        {"a statement of punctuation", "A = 1\n= 2\n", 2, "unexpected \"=\" where a statement should begin", "A=n:1"},
        {"a quote inside an unquoted value", "A = 1\nDataD=mension=\"x\"\n", 2,
         "a quote inside the unquoted value \"mension=\"x\"\"", "A=n:1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tree_ptr t = parse(c.text);
        // Malformed text still gives a tree, which carries both the fault and what was read before
        // it.
        ASSERT_TRUE(t);
        fault f = fault_of(t.get());
        EXPECT_EQ(f.result, 1);
        EXPECT_EQ(f.line, c.line);
        // `says` is a part of the reason, so the wording around it may vary.
        EXPECT_NE(f.why.find(c.says), std::string::npos) << f.why;
        EXPECT_EQ(describe(t.get()), c.kept);
    }

    // Nesting beyond the bound is refused, not followed down the stack.
    std::string deep, lists = "A = ";
    // The bound is included, which opens one group more than HDFU_ODL_MAX_DEPTH. None of them is
    // closed, yet the reason expected is the depth, not the missing END_GROUP.
    for (int i = 0; i <= HDFU_ODL_MAX_DEPTH; ++i)
        deep += "GROUP = G" + std::to_string(i) + "\n";
    // For lists, HDFU_ODL_MAX_DEPTH brackets under one attribute are already expected to be
    // refused, though the brackets balance.
    lists += std::string(HDFU_ODL_MAX_DEPTH, '(') + "1" + std::string(HDFU_ODL_MAX_DEPTH, ')') + "\n";
    EXPECT_NE(fault_of(parse(deep).get()).why.find("nest deeper than 64"), std::string::npos);
    EXPECT_NE(fault_of(parse(lists).get()).why.find("nest deeper than 64"), std::string::npos);
}

TEST(OdlTree, ReadsNoFurtherThanTheLengthAndTakesNullArguments)
{
    // The length ends inside the text: the bytes after it, which would
    // close it, are never looked at.
    const std::string text = "A = \"abc\"\nB = 2\n";
    // Seven bytes are A = "ab, so the text is cut inside its quotes.
    tree_ptr cut = parse(std::string(text.data(), 7));
    fault f = fault_of(cut.get());
    EXPECT_EQ(f.result, 1);
    EXPECT_NE(f.why.find("never closed"), std::string::npos);
    // Ten bytes are A = "abc" and its line end. The pointer still leads into the longer string,
    // where B = 2 follows directly, so a parser reading past the length would show B in the tree.
    tree_ptr whole(hdfu_odl_parse(text.data(), 10), hdfu_odl_free); // up to and with the first line end
    EXPECT_EQ(describe(whole.get()), "A=t:\"abc\"");

    // A null pointer is refused with a length of 3 but accepted with 0, where it stands for empty
    // text and gives a tree without nodes.
    EXPECT_EQ(hdfu_odl_parse(nullptr, 3), nullptr);
    tree_ptr empty(hdfu_odl_parse(nullptr, 0), hdfu_odl_free);
    ASSERT_TRUE(empty);
    EXPECT_EQ(hdfu_odl_count(empty.get()), 0);
    EXPECT_EQ(hdfu_odl_error(empty.get(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(hdfu_odl_error(nullptr, nullptr, nullptr, 0), -1);
    // The count of a null tree is 0, not -1, so a loop over its nodes does not run.
    EXPECT_EQ(hdfu_odl_count(nullptr), 0);
    hdfu_odl_free(nullptr);

    // The reason is cut to the caller's buffer, always terminated.
    tree_ptr bad = parse("A = (1,\n");
    char why[8];
    // Filled with 'x' so that a missing terminator would show: eight bytes hold the seven
    // characters "the seq" and the NUL.
    std::memset(why, 'x', sizeof why);
    EXPECT_EQ(hdfu_odl_error(bad.get(), nullptr, why, sizeof why), 1);
    EXPECT_STREQ(why, "the seq");
}

TEST(OdlTree, PathsPickTheEntryByGroupsObjectsAndClass)
{
    const std::string text =
        "GROUP = INVENTORYMETADATA\n"
        "  GROUP = MEASUREDPARAMETER\n"
        "    OBJECT = MEASUREDPARAMETERCONTAINER\n      CLASS = \"1\"\n"
        "      GROUP = QASTATS\n        CLASS = \"1\"\n"
        "        OBJECT = QAPERCENTMISSINGDATA\n          CLASS = \"1\"\n          VALUE = 100\n"
        "        END_OBJECT = QAPERCENTMISSINGDATA\n"
        "      END_GROUP = QASTATS\n"
        "    END_OBJECT = MEASUREDPARAMETERCONTAINER\n"
        "    OBJECT = MEASUREDPARAMETERCONTAINER\n      CLASS = \"2\"\n"
        "      GROUP = QASTATS\n        CLASS = \"2\"\n"
        "        OBJECT = QAPERCENTMISSINGDATA\n          CLASS = \"2\"\n          VALUE = 42\n"
        "        END_OBJECT = QAPERCENTMISSINGDATA\n"
        "      END_GROUP = QASTATS\n"
        "    END_OBJECT = MEASUREDPARAMETERCONTAINER\n"
        "  END_GROUP = MEASUREDPARAMETER\n"
        "  ShortName = \"MOD\"\n"
        "END_GROUP = INVENTORYMETADATA\nEND\n";
    tree_ptr t = parse(text);
    // A step may skip levels: the first path goes from the container to QAPERCENTMISSINGDATA
    // without naming QASTATS. The quotes around a condition's value are optional, and it is
    // compared with the attribute's text, so "42" matches the number 42. With two matches, the one
    // earlier in the text is given.
    struct {
        const char *path;
        int32 matches;
        int32 line; // of the first match
    } cases[] = {
        {"MEASUREDPARAMETERCONTAINER[CLASS=\"2\"]/QAPERCENTMISSINGDATA", 1, 17},
        {"INVENTORYMETADATA/MEASUREDPARAMETER/MEASUREDPARAMETERCONTAINER[CLASS=\"2\"]/QASTATS/QAPERCENTMISSINGDATA",
         1, 17},
        {"MEASUREDPARAMETERCONTAINER[CLASS=2]/QAPERCENTMISSINGDATA", 1, 17},
        {"MEASUREDPARAMETERCONTAINER[CLASS='1']/VALUE", 1, 9},
        {"QAPERCENTMISSINGDATA", 2, 7},
        {"INVENTORYMETADATA/QAPERCENTMISSINGDATA/VALUE", 2, 9},
        {"QASTATS[CLASS=\"2\"]", 1, 15},
        {"ShortName", 1, 24},
        {"MEASUREDPARAMETERCONTAINER[CLASS=\"3\"]", 0, 0},
        {"QASTATS/MEASUREDPARAMETERCONTAINER", 0, 0}, // only below, never above
        {"NOSUCH", 0, 0},
        {"QAPERCENTMISSINGDATA[VALUE=\"42\"]", 1, 17}, // any attribute may be the condition
        {"VALUE[CLASS=\"1\"]", 0, 0},                  // attributes have no CLASS of their own
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Neither a node index nor the -1 expected for no match, so the check below shows that the
        // call set it.
        int32 first = -2;
        char why[128] = "";
        EXPECT_EQ(hdfu_odl_find(t.get(), c.path, &first, why, sizeof why), c.matches) << why;
        if (c.matches > 0)
            EXPECT_EQ(node(t.get(), first).line, c.line);
        else
            EXPECT_EQ(first, -1);
    }
    // A path that cannot be read gives -1, distinct from 0 for one that matches nothing. Steps are
    // counted from 1: in A//B the nameless one is step 2, in /A it is step 1.
    struct {
        const char *path;
        const char *says;
    } malformed[] = {
        {"", "empty"},
        {"A//B", "step 2 of the path has no name"},
        {"/A", "step 1 of the path has no name"},
        {"A/", "ends in \"/\""},
        {"A[CLASS=\"2\"", "is not [KEY=\"VALUE\"]"},
        {"A[=2]", "names no KEY"},
        {"A[CLASS=2]B", "a \"/\" must"},
    };
    for (const auto &m : malformed) {
        SCOPED_TRACE(m.path);
        int32 first = 5;
        char why[128] = "";
        EXPECT_EQ(hdfu_odl_find(t.get(), m.path, &first, why, sizeof why), -1);
        EXPECT_NE(std::string(why).find(m.says), std::string::npos) << why;
    }
    EXPECT_EQ(hdfu_odl_find(nullptr, "A", nullptr, nullptr, 0), -1);
    EXPECT_EQ(hdfu_odl_find(t.get(), nullptr, nullptr, nullptr, 0), -1);
}

// ---- the real sample files -----------------------------------------------

namespace {

// Every char8 file attribute whose text holds ODL, joined as NAME.0, NAME.1,
// ... in part order (raw HDF4 calls).
std::vector<std::pair<std::string, std::string>> metadata_texts(const std::string &path)
{
    std::vector<std::pair<std::string, std::string>> out;
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    // A file that does not open gives an empty list rather than a failure here; the totals at the
    // end of the test guard against nothing having been read.
    if (sd == support::hdf_fail)
        return out;
    int32 ndatasets = 0, nattrs = 0;
    SDfileinfo(sd, &ndatasets, &nattrs);
    for (int32 i = 0; i < nattrs; ++i) {
        char name[H4_MAX_NC_NAME + 1] = "";
        int32 nt = 0, count = 0;
        // Attributes of other number types are passed over. The text is not examined here: the
        // caller picks out what looks like ODL.
        if (SDattrinfo(sd, i, name, &nt, &count) != 0 || nt != DFNT_CHAR8)
            continue;
        // A char8 attribute has one byte per value, so count is the length in bytes. NULs stored
        // as padding stay in the string and reach the parser.
        std::string text(static_cast<std::size_t>(count), '\0');
        SDreadattr(sd, i, text.data());
        out.emplace_back(name, text);
    }
    SDend(sd);
    return out;
}

// The text after "=" without the blanks outside quotes and a final ";".
std::string squeezed(const std::string &s)
{
    std::string out;
    bool quoted = false;
    for (char c : s) {
        // The flag is flipped before the blank test, and the quote itself is kept either way. ( "a
        // b", 2 ); becomes ("a b",2): the blank inside the quotes stays, the others and the final
        // ";" go.
        if (c == '"')
            quoted = !quoted;
        if (quoted || (c != ' ' && c != '\t' && c != '\n' && c != '\r'))
            out += c;
    }
    if (!out.empty() && out.back() == ';')
        out.pop_back();
    return out;
}

// A value in ODL's spelling without blanks between items.
std::string spelled(const hdfu_odl_tree *t, int32 i)
{
    hdfu_odl_node n = node(t, i);
    // The parser strips the quotes, so they are put back to compare with the file's own spelling.
    // A sequence of the texts YDim and XDim gives ("YDim","XDim"), the same as squeezed gives for
    // ("YDim", "XDim").
    if (n.value_type == HDFU_ODL_TEXT)
        return "\"" + std::string(n.text) + "\"";
    if (n.value_type != HDFU_ODL_SEQUENCE)
        return n.text;
    std::string out;
    for (int32 c = n.first_child; c >= 0; c = node(t, c).next_sibling)
        out += (out.empty() ? "" : ",") + spelled(t, c);
    return "(" + out + ")";
}

} // namespace

TEST(OdlTreeRealFiles, EveryMetadataAttributeParsesAndEverySampleIsFoundByItsPath)
{
    SKIP_WITHOUT_SAMPLES();
    // Counted so that the test cannot pass by finding no files, attributes or samples to check.
    int attributes = 0, samples = 0;
    for (const std::string &path : support::truth_samples()) {
        json truth = support::truth_of(path);
        auto texts = metadata_texts(path);
        for (const auto &[name, text] : texts) {
            // Text with neither word is taken not to be ODL metadata and is not parsed.
            if (text.find("OBJECT") == std::string::npos && text.find("GROUP") == std::string::npos)
                continue;
            SCOPED_TRACE(path + " " + name);
            tree_ptr t = parse(text);
            fault f = fault_of(t.get());
            EXPECT_EQ(f.result, 0) << "line " << f.line << ": " << f.why;
            ++attributes;
            for (const json &a : truth["odl_inventory_attributes"]) {
                // Truth entries are matched by attribute name. An attribute without one is still
                // required to parse without a fault.
                if (a["attribute"] != name)
                    continue;
                int objects = 0;
                // Going through the indices instead of the sibling links reaches objects at every
                // depth.
                for (int32 i = 0; i < hdfu_odl_count(t.get()); ++i)
                    objects += node(t.get(), i).kind == HDFU_ODL_OBJECT;
                EXPECT_EQ(objects, a["n_objects"].get<int>());
                for (const json &s : a["samples"]) {
                    // Groups A and B, object O and class 1 give A/B/O[CLASS=1]; the condition
                    // needs no quotes.
                    std::string p;
                    for (const json &g : s["group_path"])
                        p += g.get<std::string>() + "/";
                    p += s["object"].get<std::string>();
                    if (s.contains("CLASS"))
                        p += "[CLASS=" + s["CLASS"].get<std::string>() + "]";
                    SCOPED_TRACE(p);
                    int32 first = -1;
                    // More than one match is allowed, and the first is compared. The test stops
                    // when there is none, since `first` would not be a node.
                    ASSERT_GE(hdfu_odl_find(t.get(), p.c_str(), &first, nullptr, 0), 1);
                    hdfu_odl_node n = node(t.get(), first);
                    EXPECT_EQ(n.line, s["object_line"].get<int32>());
                    // The number of ancestors must equal the length of the group path. As a step
                    // may skip levels, finding the path does not by itself show that it names
                    // every level.
                    int depth = 0;
                    for (int32 up = n.parent; up >= 0; up = node(t.get(), up).parent)
                        ++depth;
                    EXPECT_EQ(depth, static_cast<int>(s["group_path"].size()));
                    // A sample without a recorded value is checked for its place alone and not
                    // counted.
                    if (!s.contains("value_after_equals"))
                        continue;
                    std::string keyword = s["value_keyword_as_written"];
                    int32 value = -1;
                    // Exactly one match: the keyword, spelled as in the file, must pick a single
                    // attribute below the object.
                    ASSERT_EQ(hdfu_odl_find(t.get(), (p + "/" + keyword).c_str(), &value, nullptr, 0), 1);
                    EXPECT_EQ(node(t.get(), value).line, s["value_line"].get<int32>());
                    // Both sides are brought to one form: the tree's value is written back as ODL,
                    // the recorded text loses its blanks outside quotes.
                    EXPECT_EQ(spelled(t.get(), value), squeezed(s["value_after_equals"]));
                    ++samples;
                }
            }
        }
    }
    // Lower bounds, so more samples can be added without changing them.
    EXPECT_GE(attributes, 14);
    EXPECT_GT(samples, 60);
}
