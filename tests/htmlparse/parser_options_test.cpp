// The option table, its dictionary, the value readers and the derived
// options.
#include "htmlparse/parser_options.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using K = ParserOptionKind;

// Every option: its kind and its default (a number, or a text option that
// starts out not given).
struct OptionCase {
  const char* name;
  K kind;
  // Doubles as a selector: the default test compares numbers when this is 0 or more and looks at
  // HasText or Declare otherwise. That works because no numeric default here is negative.
  int defaultValue;  // numeric options; -1 for text options and tag lists
};

// Row order matters. The default test expects the entry for kOptions[i] to point at
// ParserOptionTable[i], so a new option has to go at the same position in both tables.
const OptionCase kOptions[] = {
    {"char-encoding", K::EncodingName, EncodingUtf8},
    {"tab-size", K::Integer, 4},
    {"wrap", K::Integer, 68},
    {"quiet", K::Boolean, 1},
    {"markup", K::InverseBoolean, 0},
    {"write-back", K::Boolean, 0},
    {"indent", K::IndentWord, 0},
    {"hide-endtags", K::Boolean, 0},
    {"input-xml", K::Boolean, 0},
    {"output-xml", K::Boolean, 0},
    {"output-xhtml", K::Boolean, 0},
    {"add-xml-pi", K::Boolean, 0},
    {"assume-xml-procins", K::Boolean, 0},
    {"uppercase-tags", K::Boolean, 0},
    {"uppercase-attributes", K::Boolean, 0},
    {"clean", K::Boolean, 0},
    {"logical-emphasis", K::Boolean, 0},
    {"word-2000", K::Boolean, 1},
    {"drop-empty-paras", K::Boolean, 1},
    {"drop-font-tags", K::Boolean, 0},
    {"enclose-text", K::Boolean, 0},
    {"enclose-block-text", K::Boolean, 0},
    {"fix-bad-comments", K::Boolean, 1},
    {"fix-backslash", K::Boolean, 1},
    {"literal-attributes", K::Boolean, 0},
    {"quote-ampersand", K::Boolean, 1},
    {"show-warnings", K::Boolean, 0},
    {"gnu-emacs", K::Boolean, 0},
    {"alt-text", K::String, -1},
    {"error-file", K::Name, -1},
    {"doctype", K::DoctypeWord, DoctypeAuto},
    {"split", K::Boolean, 0},
    {"numeric-entities", K::Boolean, 0},
    {"indent-spaces", K::Integer, 2},
    {"wrap-attributes", K::Boolean, 0},
    {"wrap-script-literals", K::Boolean, 0},
    {"wrap-sections", K::Boolean, 1},
    {"wrap-asp", K::Boolean, 1},
    {"wrap-jste", K::Boolean, 1},
    {"wrap-php", K::Boolean, 1},
    {"cleaned-up-mark", K::Boolean, 1},
    {"indent-attributes", K::Boolean, 0},
    {"add-xml-decl", K::Boolean, 0},
    {"raw", K::Boolean, 0},
    {"add-xml-space", K::Boolean, 0},
    {"break-before-br", K::Boolean, 0},
    {"quote-marks", K::Boolean, 0},
    {"quote-nbsp", K::Boolean, 1},
    {"keep-time", K::Boolean, 1},
    {"slide-style", K::Name, -1},
    {"new-inline-tags", K::TagList, -1},
    {"new-blocklevel-tags", K::TagList, -1},
    {"new-empty-tags", K::TagList, -1},
    {"new-pre-tags", K::TagList, -1},
};
// The default test indexes this array up to kParserOptionCount, so a row missing here stops the
// build instead of letting the loop read past the end.
static_assert(std::size(kOptions) == kParserOptionCount);

// A value of each kind that reads, what it stores, and values that do not.
struct KindCase {
  K kind;
  // Written with odd case or surrounding blanks where the kind tolerates them, so reading it also
  // exercises trimming and case folding: " 12 " stores 12 and "YES" stores 1.
  const char* good;
  // Compared in the default branch of the switch, which handles the kinds without a case of their
  // own. The -1 of the text and tag list rows is never compared.
  int stored;  // for numeric kinds
  std::vector<const char*> bad;
};

// The two long Integer values probe overflow: 2147483648 is one more than the largest 32-bit int.
// In the TagList row, "ok, 1bad" starts with a valid name, so refusing it without a change means
// that the whole list is checked before its first tag is declared.
const KindCase kKinds[] = {
    {K::Integer, " 12 ", 12, {"", "  ", "-1", "+3", "4x", "0x10", "1 2", "99999999999", "2147483648"}},
    {K::Boolean, "YES", 1, {"", "maybe", "2", "yess", "on", "-1"}},
    {K::InverseBoolean, "no", 1, {"", "perhaps", "10"}},
    {K::EncodingName, "Latin1", EncodingLatin1, {"", "bogus", "utf16", "latin-1", "utf 8"}},
    {K::IndentWord, "auto", 1, {"", "sometimes", "autos"}},
    {K::Name, " errs.txt ", -1, {"", "   ", "two words", "tab\tinside"}},
    {K::String, "a picture", -1, {"", " \t "}},
    {K::DoctypeWord, "AUTO", DoctypeAuto, {"", "bogus", "html"}},
    {K::TagList, "x-a, X:B  y_c", -1, {"", " , ", "9abc", "a<b", "ok, 1bad", "é"}},
};

const KindCase& KindOf(K kind) {
  for (const KindCase& k : kKinds)
    if (k.kind == kind) return k;
  // ADD_FAILURE records the failure without returning. The ASSERT macros cannot be used in a
  // function that returns a value, so the first row is handed back to keep the reference valid.
  ADD_FAILURE() << "no kind case";
  return kKinds[0];
}

// Everything an option could have changed, to see that a refused value
// changed nothing.
struct Snapshot {
  std::vector<int> numbers;
  std::vector<std::string> texts;
  // A count is enough to notice a new declaration, since each refused value is tried on a fresh
  // parser whose tags nobody else touches.
  size_t declared;
  // Compares member by member, so a field added to the struct joins the check without further
  // work.
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const htmlparser_info& parser) {
  Snapshot s;
  for (const parseroption_row& row : ParserOptionTable) {
    // Number is a pointer to member and is null in rows that store no number, so it must be tested
    // before it is applied. The variable shared by add-xml-pi and add-xml-decl is recorded twice,
    // which does no harm to an equality check.
    if (row.Number) s.numbers.push_back(parser.Options.*row.Number);
    // The sign in front keeps a text that was given but is empty ("+") apart from one that was
    // never given ("-").
    if (row.Text) s.texts.push_back((parser.Options.*row.HasText ? "+" : "-") + parser.Options.*row.Text);
  }
  // The indent option writes this flag besides the variable its row points to, so the walk over
  // Number would not pick it up.
  s.numbers.push_back(parser.Options.SmartIndent);
  s.declared = parser.DeclaredTags.size();
  return s;
}

TEST(ParserOptions, EveryOptionByNameKindAndDefault) {
  ASSERT_EQ(InitHTMLParser(1), 0);
  EXPECT_EQ(ParserOptionDictionary().size(), kParserOptionCount);
  htmlparser_info parser;
  std::set<std::string> names;
  for (size_t i = 0; i < kParserOptionCount; ++i) {
    const OptionCase& c = kOptions[i];
    SCOPED_TRACE(c.name);
    names.insert(c.name);
    const optionnode_info* entry = LookupParserOption(c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Name, c.name);
    // Compares addresses, not contents: the dictionary has to refer to the shared table row
    // itself, and to the row at this same position.
    EXPECT_EQ(entry->Row, &ParserOptionTable[i]);
    EXPECT_EQ(entry->Row->Kind, c.kind);
    if (c.defaultValue >= 0) {
      // Fatal on purpose, because applying a null pointer to member on the next line would be
      // undefined behaviour.
      ASSERT_NE(entry->Row->Number, nullptr);
      EXPECT_EQ(parser.Options.*entry->Row->Number, c.defaultValue);
    } else if (c.kind == K::TagList) {
      // A tag list has no variable of its own. Its row carries a Declare function in place of
      // Number or Text.
      EXPECT_NE(entry->Row->Declare, nullptr);
    } else {
      ASSERT_NE(entry->Row->HasText, nullptr);
      EXPECT_FALSE(parser.Options.*entry->Row->HasText);
    }
  }
  // The set drops duplicates, so reaching the full count shows that no name is listed twice.
  EXPECT_EQ(names.size(), kParserOptionCount);
  // add-xml-pi and add-xml-decl are two names of one variable.
  EXPECT_EQ(LookupParserOption("add-xml-pi")->Row->Number, LookupParserOption("add-xml-decl")->Row->Number);
  // Names are exact; the chain is found whatever the case, the entry is not.
  EXPECT_EQ(LookupParserOption("TAB-SIZE"), nullptr);
  EXPECT_EQ(LookupParserOption("tab-size "), nullptr);
  EXPECT_EQ(LookupParserOption(""), nullptr);
  EXPECT_EQ(LookupParserOption(nullptr), nullptr);
}

TEST(ParserOptions, HashFoldsCaseOver137Chains) {
  // Folding goes to upper case: 'a' is 97 but hashes as 'A', 65.
  EXPECT_EQ(HashOptionName("a", kOptionChainCount), 65u);
  // Each step multiplies the running value by 31 and adds the next folded character: 31 * 65 + 66
  // = 2081, and 2081 mod 137 = 26.
  EXPECT_EQ(HashOptionName("ab", kOptionChainCount), (66u + 31u * 65u) % 137u);
  EXPECT_EQ(HashOptionName("wrap", kOptionChainCount), HashOptionName("WRAP", kOptionChainCount));
  EXPECT_EQ(HashOptionName("", kOptionChainCount), 0u);
  // The result is used as a chain index, so it has to stay below the number of chains for each
  // name in the table.
  for (const parseroption_row& row : ParserOptionTable) EXPECT_LT(HashOptionName(row.Name, 137), 137u);
}

// Every option takes the good value of its kind and refuses each bad one,
// changing nothing then.
TEST(ParserOptions, EveryOptionReadsItsKindAndRefusesBadValues) {
  for (const OptionCase& c : kOptions) {
    SCOPED_TRACE(c.name);
    const KindCase& kind = KindOf(c.kind);
    for (const char* bad : kind.bad) {
      // A fresh parser for each bad value, so that a change made by one cannot hide in the
      // snapshot taken for the next.
      htmlparser_info parser;
      Snapshot before = Take(parser);
      EXPECT_EQ(ApplyParserOption(&parser, c.name, bad), ParserOptionResult::BadValue) << "'" << bad << "'";
      EXPECT_TRUE(Take(parser) == before) << "'" << bad << "' changed something";
    }
    htmlparser_info parser;
    EXPECT_EQ(ApplyParserOption(&parser, c.name, nullptr), ParserOptionResult::BadValue);
    ASSERT_EQ(ApplyParserOption(&parser, c.name, kind.good), ParserOptionResult::Applied);
    const parseroption_row& row = *LookupParserOption(c.name)->Row;
    switch (c.kind) {
      case K::Name:
        EXPECT_TRUE(parser.Options.*row.HasText);
        // The value was passed as " errs.txt ", so the blanks around a name are stripped before it
        // is stored.
        EXPECT_EQ(parser.Options.*row.Text, "errs.txt");
        break;
      case K::String:
        EXPECT_TRUE(parser.Options.*row.HasText);
        EXPECT_EQ(parser.Options.*row.Text, "a picture");
        break;
      case K::TagList:
        // The list was "x-a, X:B  y_c": a comma, a blank or a run of them separates names, and X:B
        // is declared in lower case.
        for (const char* name : {"x-a", "x:b", "y_c"}) {
          const tagdef_info* tag = LookupTagDef(parser, name);
          ASSERT_NE(tag, nullptr) << name;
          EXPECT_TRUE(tag->Model & ModelNew) << name;
        }
        // Lookup does not fold case, so the spelling used in the option value finds nothing after
        // the tag was stored as x:b.
        EXPECT_EQ(LookupTagDef(parser, "X:B"), nullptr);
        break;
      case K::InverseBoolean:
        EXPECT_EQ(parser.Options.*row.Number, 1);  // "no" stored inverted
        // The second write goes the other way on the same parser, showing that "yes" replaces the
        // stored 1 with 0 and does not merely leave a default in place.
        EXPECT_EQ(ApplyParserOption(&parser, c.name, "yes"), ParserOptionResult::Applied);
        EXPECT_EQ(parser.Options.*row.Number, 0);
        break;
      default:
        EXPECT_EQ(parser.Options.*row.Number, kind.stored);
    }
  }
}

TEST(ParserOptions, WordsOfEachKind) {
  struct Case {
    const char* option;
    const char* value;
    int want;
  };
  const Case cases[] = {
      {"quiet", "y", 1},          {"quiet", "T", 1},          {"quiet", "true", 1},      {"quiet", "1", 1},
      {"quiet", "n", 0},          {"quiet", "FALSE", 0},      {"quiet", "f", 0},         {"quiet", "0", 0},
      {"char-encoding", "raw", 0}, {"char-encoding", "ASCII", 1}, {"char-encoding", "latin1", 2},
      {"char-encoding", "utf8", 3}, {"char-encoding", "UTF-8", 3}, {"char-encoding", "iso2022", 4},
      {"char-encoding", "Mac", 5}, {"tab-size", "0", 0},      {"wrap", "2147483647", 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    htmlparser_info parser;
    // Quiet starts out as 1, so without this a "y" that stored nothing would still pass.
    parser.Options.Quiet = 5;  // neither 0 nor 1, so every word shows
    ASSERT_EQ(ApplyParserOption(&parser, c.option, c.value), ParserOptionResult::Applied) << c.option << " " << c.value;
    EXPECT_EQ(parser.Options.*LookupParserOption(c.option)->Row->Number, c.want) << c.option << " " << c.value;
  }

  // indent: a boolean word sets indent alone; auto adds the smart-indent flag.
  htmlparser_info parser;
  ASSERT_EQ(ApplyParserOption(&parser, "indent", "auto"), ParserOptionResult::Applied);
  EXPECT_EQ(parser.Options.Indent, 1);
  EXPECT_EQ(parser.Options.SmartIndent, 1);
  // Runs on the parser that auto has just changed: a plain boolean word must also clear the
  // SmartIndent left at 1, or the earlier value would leak through.
  ASSERT_EQ(ApplyParserOption(&parser, "indent", "yes"), ParserOptionResult::Applied);
  EXPECT_EQ(parser.Options.Indent, 1);
  EXPECT_EQ(parser.Options.SmartIndent, 0);
  ASSERT_EQ(ApplyParserOption(&parser, "indent", "no"), ParserOptionResult::Applied);
  EXPECT_EQ(parser.Options.Indent, 0);

  // The doctype modes other than auto are not run by this build: refused,
  // never taken and then ignored.
  for (const char* mode : {"omit", "strict", "Loose", "\"-//W3C//DTD HTML 4.01//EN\""}) {
    htmlparser_info p;
    EXPECT_EQ(ApplyParserOption(&p, "doctype", mode), ParserOptionResult::NotSupported) << mode;
    EXPECT_EQ(p.Options.DoctypeMode, DoctypeAuto);
    EXPECT_FALSE(p.Options.HasDoctype);
  }

  // Each tag list declares its own kind of tag, for this parse only.
  htmlparser_info tags;
  // Stays without declarations, so that the lookup of t-i in it shows whether a declared tag leaks
  // from one parser into another.
  htmlparser_info other;
  ASSERT_EQ(ApplyParserOption(&tags, "new-inline-tags", "t-i"), ParserOptionResult::Applied);
  ASSERT_EQ(ApplyParserOption(&tags, "new-blocklevel-tags", "t-b"), ParserOptionResult::Applied);
  ASSERT_EQ(ApplyParserOption(&tags, "new-empty-tags", "t-e"), ParserOptionResult::Applied);
  ASSERT_EQ(ApplyParserOption(&tags, "new-pre-tags", "t-p"), ParserOptionResult::Applied);
  // The three models share 0x140000 and differ in the low bits: 0x10 for inline, 0x8 for
  // block-level and 0x1 for empty tags.
  EXPECT_EQ(LookupTagDef(tags, "t-i")->Model, 0x140010u);
  EXPECT_EQ(LookupTagDef(tags, "t-b")->Model, 0x140008u);
  EXPECT_EQ(LookupTagDef(tags, "t-e")->Model, 0x140001u);
  // Checked by its content parser, because DeclarePreTag gives the same 0x140008 model as
  // DeclareBlockTag and the model could not tell the two apart.
  EXPECT_EQ(LookupTagDef(tags, "t-p")->Parser, ElementParserId::ParsePreformatted);
  EXPECT_EQ(LookupTagDef(other, "t-i"), nullptr);

  EXPECT_EQ(ApplyParserOption(&parser, "no-such-option", "1"), ParserOptionResult::UnknownOption);
  // A null parser gives the same result as an unknown name, even though "quiet" is a real option.
  EXPECT_EQ(ApplyParserOption(nullptr, "quiet", "1"), ParserOptionResult::UnknownOption);
}

TEST(ParserOptions, ReconcileDerivesTheDependentOptions) {
  htmlparser_info parser;
  ReconcileParserOptions(&parser);  // defaults: only word-2000's o:p
  EXPECT_EQ(parser.Options.OutputXml, 0);
  EXPECT_EQ(parser.Options.Wrap, 68);
  const tagdef_info* op = LookupTagDef(parser, "o:p");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Model, 0x140010u);

  htmlparser_info xhtml;
  xhtml.Options.OutputXhtml = 1;
  // The settings from here to EncloseBlockText start opposite to what output-xhtml or their own
  // rule must produce, so each expectation below sees a real change.
  xhtml.Options.UpperCaseTags = 1;
  xhtml.Options.UpperCaseAttributes = 1;
  xhtml.Options.HideEndTags = 1;
  xhtml.Options.QuoteAmpersand = 0;
  xhtml.Options.EncloseBlockText = 1;
  xhtml.Options.SmartIndent = 1;
  // Zero stands for no wrapping. Reconciling turns it into the largest int, a limit no line
  // reaches, while the default of 68 is left alone.
  xhtml.Options.Wrap = 0;
  xhtml.Options.Word2000 = 0;
  ReconcileParserOptions(&xhtml);
  EXPECT_EQ(xhtml.Options.OutputXml, 1);
  EXPECT_EQ(xhtml.Options.UpperCaseTags, 0);
  EXPECT_EQ(xhtml.Options.UpperCaseAttributes, 0);
  EXPECT_EQ(xhtml.Options.HideEndTags, 0);
  EXPECT_EQ(xhtml.Options.QuoteAmpersand, 1);
  EXPECT_EQ(xhtml.Options.EncloseText, 1);
  EXPECT_EQ(xhtml.Options.Indent, 1);
  EXPECT_EQ(xhtml.Options.Wrap, 0x7FFFFFFF);
  // Output-xhtml switches on OutputXml but not this flag. The input-xml case below is the one that
  // raises it.
  EXPECT_EQ(xhtml.Options.AssumeXmlProcIns, 0);
  EXPECT_EQ(LookupTagDef(xhtml, "o:p"), nullptr);  // word-2000 off

  htmlparser_info xml;
  xml.Options.InputXml = 1;
  xml.Options.UpperCaseTags = 1;
  ReconcileParserOptions(&xml);
  EXPECT_EQ(xml.Options.OutputXml, 1);
  EXPECT_EQ(xml.Options.AssumeXmlProcIns, 1);
  EXPECT_EQ(xml.Options.UpperCaseTags, 1);  // only output-xhtml clears it
}

// Each parse starts from the default option set: what one import set,
// reconciled or not, is gone for the next (asxml, Wrap=0 and o:p included).
TEST(ParserOptions, EachParseStartsFromTheDefaults) {
  htmlparser_info parser;
  ASSERT_EQ(ApplyParserOption(&parser, "output-xhtml", "yes"), ParserOptionResult::Applied);
  ASSERT_EQ(ApplyParserOption(&parser, "wrap", "0"), ParserOptionResult::Applied);
  ASSERT_EQ(ApplyParserOption(&parser, "char-encoding", "raw"), ParserOptionResult::Applied);
  ASSERT_EQ(ApplyParserOption(&parser, "error-file", "e.txt"), ParserOptionResult::Applied);
  ReconcileParserOptions(&parser);
  // Confirms that reconciling really left its marks, since the reset below would prove nothing if
  // Wrap and o:p had never changed.
  ASSERT_EQ(parser.Options.Wrap, 0x7FFFFFFF);
  ASSERT_NE(LookupTagDef(parser, "o:p"), nullptr);

  ResetParserForParse(&parser);
  // A freshly constructed option set is the reference, so the loop below follows a changed default
  // by itself, while the literal checks pin a few values.
  const parseroptions_info defaults;
  EXPECT_EQ(parser.Options.OutputXhtml, defaults.OutputXhtml);
  EXPECT_EQ(parser.Options.OutputXml, 0);
  EXPECT_EQ(parser.Options.Wrap, 68);
  EXPECT_EQ(parser.Options.CharEncoding, EncodingUtf8);
  EXPECT_FALSE(parser.Options.HasErrorFile);
  EXPECT_EQ(LookupTagDef(parser, "o:p"), nullptr);  // a memory parse that does not reconcile has no o:p
  for (const parseroption_row& row : ParserOptionTable) {
    // Text options and tag lists have a null Number and are skipped here. HasErrorFile and the o:p
    // lookup above stand for those two groups.
    if (row.Number) {
      EXPECT_EQ(parser.Options.*row.Number, defaults.*row.Number) << row.Name;
    }
  }
}

}  // namespace
