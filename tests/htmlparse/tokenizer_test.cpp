// The tokenizer: token streams of every mode against goldens, the reports
// of malformed markup, end of input anywhere, and script content.
#include "htmlparse/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "htmlparse/dictionaries.h"
#include "support/token_dump.h"

namespace {

using testsupport::DumpTokens;

struct TokenRun {
  htmlparser_info parser;
  std::string input;
  std::unique_ptr<htmlstream_info> stream;
  htmllexer_info* lexer = nullptr;

  explicit TokenRun(std::string text, const std::function<void(parseroptions_info&)>& setup = {}) : input(std::move(text)) {
    if (setup) setup(parser.Options);
    stream = OpenHtmlSpanStream(&parser, reinterpret_cast<const uint8_t*>(input.data()),
                                reinterpret_cast<const uint8_t*>(input.data()) + input.size());
    lexer = CreateHtmlLexer(stream.get());
    stream->Lexer = lexer;
  }
  ~TokenRun() { DestroyHtmlLexer(lexer); }
  std::string Tokens(int mode) { return DumpTokens(lexer, mode); }
  // The texts of the reports, in order.
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    for (const auto& m : parser.Messages) out.push_back(m.text);
    return out;
  }
  bool Reported(const std::string& part) const {
    for (const auto& m : parser.Messages)
      if (m.text.find(part) != std::string::npos) return true;
    return false;
  }
};

struct Golden {
  const char* input;
  int mode;
  const char* tokens;
};

void ExpectTokenStreams(std::span<const Golden> cases) {
  for (const Golden& g : cases) {
    TokenRun run(g.input);
    EXPECT_EQ(run.Tokens(g.mode), g.tokens) << "input: " << g.input << " mode " << g.mode;
  }
}

TEST(Tokenizer, TokenStreamGoldens) {
  const Golden cases[] = {
      // White space: collapsed in mixed content, kept in preformatted text.
      {"a  b", ModeMixed, "\"a b\""},
      {"a  b", ModePre, "\"a  b\""},
      {"a\tb", ModeMixed, "\"a b\""},
      {"   a b", ModeSkipWhite, "\"a b\""},
      // Line ends are white space, never dropped (words stay apart).
      {"a\nb", ModeMixed, "\"a b\""},
      {"a\r\nb\rc", ModeMixed, "\"a b c\""},
      {"a \r\n b", ModeMixed, "\"a b\""},
      {"a\r\nb\rc\n", ModePre, "\"a\nb\nc\n\""},
      {"x\n<b>y</b>", ModeNoMarkup, "\"x\n<b>y\"|</b>"},
      {"<pre>\nline1\nline2</pre>", ModePre, "<pre>|\"line1\nline2\"|</pre>"},
      // Tags and attributes.
      {"<P CLASS=X>t", ModeMixed, "<p class=\"X\">|\"t\""},
      {"<a href=x/>", ModeMixed, "<a href=\"x/\">"},
      {"<br clear=all/>", ModeMixed, "<br clear=\"all\"/>"},
      {"<img alt='a' src=b>", ModeMixed, "<img src=\"b\" alt='a'>"},
      {"<br/>", ModeMixed, "<br/>"},
      {"<input checked disabled>", ModeMixed, "<input disabled checked>"},
      {"<p title=\"a\nb\">", ModeMixed, "<p title=\"ab\">"},
      {"<p title=\"a  b\">", ModeMixed, "<p title=\"a b\">"},
      {"<p title=\"&lt;&amp;\">", ModeMixed, "<p title=\"<&\">"},
      {"<p <%= x %> class=c>", ModeMixed, "<p class=\"c\" A\"= x \">"},
      {"<p title=<%= x %>>", ModeMixed, "<p title=\"<%= x %>\">"},
      {"</P foo=bar>", ModeMixed, "</p>"},
      {"a </ b", ModeMixed, "\"a </ b\""},
      {"a < b", ModeMixed, "\"a < b\""},
      // Entities.
      {"&amp;", ModeMixed, "\"&\""},
      {"&#169;&#xA9;", ModeMixed, "\"\xC2\xA9\xC2\xA9\""},
      {"&copy x", ModeMixed, "\"\xC2\xA9 x\""},
      {"AT&T", ModeMixed, "\"AT&T\""},
      {"&foo;", ModeMixed, "\"&foo;\""},
      {"a & b", ModeMixed, "\"a & b\""},
      {"a&nbsp;b", ModeMixed, "\"a b\""},
      {"a&nbsp;b", ModePre, "\"a b\""},
      {"a&#160;b", ModeMixed, "\"a\xC2\xA0" "b\""},
      {"a&#160;b", ModePre, "\"a b\""},
      {"&amp;lt;", ModeNoMarkup, "\"&amp;lt;\""},
      // Comments, doctype, processing instructions, sections.
      {"<!-- a -- b -->", ModeMixed, "C\" a == b --\""},
      {"x<!--c-->y", ModeMixed, "\"x\"|C\"c--\"|\"y\""},
      {"<!-x>y", ModeMixed, "\"y\""},
      {"<!foo bar>y", ModeMixed, "\"y\""},
      {"<!DOCTYPE html  PUBLIC\n\"-//W3C//DTD HTML 4.01//EN\">", ModeMixed,
       "D\"html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"\""},
      {"<![CDATA[x]]>", ModeMixed, "X\"x\""},
      {"<![CDATA[a]b]]>", ModeMixed, "X\"a]b\""},
      {"<![if !IE]>", ModeMixed, "S\"if !IE\""},
      {"<?php echo 1; ?>", ModeMixed, "H\"php echo 1; \""},
      {"<?xml version=\"1.0\"?>", ModeMixed, "P\"xml version=\"1.0\"?\""},
      {"<% x %>", ModeMixed, "A\" x \""},
      {"<# x #>", ModeMixed, "J\" x \""},
      // The end of input: pending text, then unfinished markup as text.
      {"text<", ModeMixed, "\"text<\""},
      {"text</", ModeMixed, "\"text</\""},
      {"text<p class=\"x", ModeMixed, "\"text\"|\"<p class=\"x\""},
      {"text<p", ModeMixed, "\"text\"|\"<p\""},
      {"a</b", ModeMixed, "\"a\"|\"</b\""},
      {"a<![CDATA[x", ModeMixed, "\"a\"|\"<![CDATA[x\""},
      {"a<?xml x", ModeMixed, "\"a\"|\"<?xml x\""},
      {"a<% x", ModeMixed, "\"a\"|\"<% x\""},
      {"a<!DOCTYPE html", ModeMixed, "\"a\"|\"<!DOCTYPE html\""},
      {"a<p title=\"x\r\ny", ModeMixed, "\"a\"|\"<p title=\"x\ny\""},
      {"a<!-- open", ModeMixed, "\"a\"|C\" open\""},
      {"a ", ModeMixed, "\"a\""},
  };
  ExpectTokenStreams(cases);
}

// The end of input in each markup state: what was read comes back as text,
// except a comment (kept as one) and a bare "<!" (dropped, as any
// declaration that is not a comment, doctype or section).
TEST(Tokenizer, EndOfInputInEveryMarkupState) {
  const Golden cases[] = {
      {"Жa<!", ModeMixed, "\"Жa\""},
      {"Жa<!-", ModeMixed, "\"Жa\""},
      {"Жa<!--", ModeMixed, "\"Жa\"|C\"\""},
      {"<!-- € --- y", ModeMixed, "C\" € === y\""},
      {"Жa<![if x]", ModeMixed, "\"Жa\"|\"<![if x]\""},
      {"Жa<![CDATA[x]]", ModeMixed, "\"Жa\"|\"<![CDATA[x]]\""},
      {"Жa<# x#", ModeMixed, "\"Жa\"|\"<# x#\""},
      {"Жa<?php x?", ModeMixed, "\"Жa\"|\"<?php x?\""},
      {"Жa<!DOCTYPE", ModeMixed, "\"Жa\"|\"<!DOCTYPE\""},
      {"Жa<?", ModeMixed, "\"Жa\"|\"<?\""},
      {"Жa<", ModeNoMarkup, "\"Жa<\""},
  };
  ExpectTokenStreams(cases);
}

// Markup the input ends inside, read as long runs of plain bytes broken by
// other characters, comes back as text exactly as written.
TEST(Tokenizer, LongUnfinishedMarkupComesBackWhole) {
  const std::string run(300, 'k');
  struct Case {
    std::string markup;
    std::string text;  // what comes back: a carriage return and line feed read as one line feed
  };
  const Case cases[] = {
      {"<p title=\"" + run + "\xC3\xA9" + run + " x=y", ""},
      {"<p a=" + run + "\r\n" + run + " b='" + run, "<p a=" + run + "\n" + run + " b='" + run},
      {"<!DOCTYPE html " + run + "\xE2\x82\xAC" + run, ""},
      {"<" + run + " " + run + "=" + run, ""},
      {"</" + run + run, ""},
  };
  for (const Case& c : cases) {
    TokenRun t("a" + c.markup);
    EXPECT_EQ(t.Tokens(ModeMixed), "\"a\"|\"" + (c.text.empty() ? c.markup : c.text) + "\"") << c.markup.substr(0, 20);
  }
}

// A memory input the parse consumes gives its pages back as the tokens pass
// them; the tokens are those of the input read whole, with a tag longer
// than the give-back's step and markup the input ends inside, which come
// back from the input's bytes.
TEST(Tokenizer, ConsumedInputGoesBackAsTheTokensPassIt) {
  std::string page;
  for (int i = 0; page.size() < (3u << 20); ++i)
    page += "<p class=\"c" + std::to_string(i) + "\">word " + std::to_string(i) + " &amp; \xC3\xA9t\xC3\xA9</p>\n";
  page += "<a title=\"" + std::string(600u << 10, 'x') + "\">long</a>";
  page += "<p>tail <b title=\"" + std::string(400u << 10, 'y');
  TokenRun whole(page);
  TokenRun consumed(page);
  consumed.stream->ConsumesInput = true;
  const std::string expected = whole.Tokens(ModeMixed);
  EXPECT_EQ(consumed.Tokens(ModeMixed), expected);
  EXPECT_NE(expected.find("<b title=\"" + std::string(400u << 10, 'y') + "\""), std::string::npos);
  // The pages given back read as zeros; the input read whole keeps its bytes.
  EXPECT_GT(std::count(consumed.input.begin(), consumed.input.end(), '\0'), 2 << 20);
  EXPECT_EQ(std::count(whole.input.begin(), whole.input.end(), '\0'), 0);
}

// Long texts, read many bytes at a time, store what the character rules
// give: white runs one blank in mixed content, kept in preformatted text,
// wherever in a run of sixteen bytes a blank, a double blank or a line
// feed falls.
TEST(Tokenizer, LongTextRunsKeepTheWhiteSpaceRules) {
  std::string text;
  for (int k = 0; k < 60; ++k) {
    text += std::string(1 + k % 19, static_cast<char>('a' + k % 26));
    text += k % 7 == 3 ? "  " : k % 11 == 5 ? " \n " : k % 13 == 1 ? "\n" : " ";
  }
  text += "end";
  std::string collapsed;
  for (char ch : text) {
    const bool white = ch == ' ' || ch == '\n';
    if (!white) collapsed += ch;
    else if (collapsed.back() != ' ') collapsed += ' ';
  }
  for (const std::string& before : {std::string(), std::string("x "), std::string("xy  "), std::string(" ")}) {
    const std::string page = before + text + "<br>" + text;
    std::string lead;
    for (char ch : before)
      if (ch != ' ' || lead.empty() || lead.back() != ' ') lead += ch;
    TokenRun mixed(page);
    EXPECT_EQ(mixed.Tokens(ModeMixed), "\"" + lead + collapsed + "\"|<br>|\"" + collapsed + "\"") << before;
    TokenRun pre(page);
    EXPECT_EQ(pre.Tokens(ModePre), "\"" + before + text + "\"|<br>|\"" + text + "\"") << before;
  }
}

TEST(Tokenizer, LatinNumericNoBreakSpaceIsABlank) {
  TokenRun run("a&#160;b", [](parseroptions_info& o) { o.CharEncoding = EncodingLatin1; });
  EXPECT_EQ(run.Tokens(ModeMixed), "\"a b\"");
}

TEST(Tokenizer, NonAsciiTextPassesThrough) {
  TokenRun run("<p lang=ru>Привет, 世界 €\n😀</p>");
  EXPECT_EQ(run.Tokens(ModeMixed), "<p lang=\"ru\">|\"Привет, 世界 € 😀\"|</p>");
}

TEST(Tokenizer, EntityReports) {
  struct Case {
    const char* input;
    const char* report;
  };
  const Case cases[] = {
      {"&copy x", "doesn't end in ';'"},
      {"AT&T", "unknown entity"},
      {"a & b", "should be written as &amp;"},
  };
  for (const Case& c : cases) {
    TokenRun run(c.input);
    run.Tokens(ModeMixed);
    ASSERT_EQ(run.Reports().size(), 1u) << c.input;
    EXPECT_NE(run.Reports()[0].find(c.report), std::string::npos) << run.Reports()[0];
  }
  TokenRun clean("&amp; &#169;");
  clean.Tokens(ModeMixed);
  EXPECT_TRUE(clean.Reports().empty());
}

TEST(Tokenizer, CommentWithDoubleHyphensIsReportedAndFixed) {
  TokenRun fixed(" <!-- a -- b -->");
  EXPECT_EQ(fixed.Tokens(ModeSkipWhite), "C\" a == b --\"");
  EXPECT_TRUE(fixed.Reported("adjacent hyphens within comment"));
  TokenRun kept("<!-- a -- b -->", [](parseroptions_info& o) { o.FixBadComments = 0; });
  EXPECT_EQ(kept.Tokens(ModeMixed), "C\" a -= b --\"");
  TokenRun triple("<!--a---b-->");
  EXPECT_EQ(triple.Tokens(ModeMixed), "C\"a===b--\"");
}

TEST(Tokenizer, CommentLineBreakIsConsumed) {
  TokenRun run("<!--c-->\r\nx");
  htmlnode_info* c = NextHtmlToken(run.lexer, ModeMixed);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->LineBreak);
  FreeHtmlNodeChain(c);
  run.lexer->Token = nullptr;
  EXPECT_EQ(run.Tokens(ModeMixed), "\"x\"");
}

TEST(Tokenizer, ProcessingInstructionWaitsForQuestionMarkWithXmlProcIns) {
  TokenRun run("<?a > b?>c", [](parseroptions_info& o) { o.AssumeXmlProcIns = 1; });
  EXPECT_EQ(run.Tokens(ModeMixed), "P\"a > b?\"|\"c\"");
  TokenRun cut("<?a > b?", [](parseroptions_info& o) { o.AssumeXmlProcIns = 1; });
  EXPECT_EQ(cut.Tokens(ModeMixed), "\"<?a > b?\"");
  EXPECT_TRUE(cut.Reported("unexpected end of file"));
}

TEST(Tokenizer, AttributeReports) {
  struct Case {
    const char* input;
    const char* tokens;
    const char* report;
  };
  const Case cases[] = {
      {"<p 1x=2>", "<p>", "unknown attribute value \"2\""},
      {"<p a<b>", "<p a>|\"b>\"", "missing '>' for end of tag"},
      {"<p \"x\">", "<p>", "unexpected or duplicate quote mark"},
      {"<p title=\"<<<<<<>>>>>>\">", "<p title=\"<<<<<<>>>>>>\">", "missing quotemark"},
  };
  for (const Case& c : cases) {
    TokenRun run(c.input);
    EXPECT_EQ(run.Tokens(ModeMixed), c.tokens) << c.input;
    EXPECT_TRUE(run.Reported(c.report)) << c.input;
  }
  TokenRun unknown("<zork>");
  EXPECT_EQ(unknown.Tokens(ModeMixed), "<zork>");
  EXPECT_EQ(unknown.lexer->Warnings, 1u);
  TokenRun script("<a href=\"javascript:x('<<<<<<>>>>>>')\">");
  script.Tokens(ModeMixed);
  EXPECT_FALSE(script.Reported("missing quotemark"));
}

TEST(Tokenizer, StartTagNarrowsVersionsAndSkipsOneLineBreak) {
  TokenRun run("<p>\nx<img src=a>\ny");
  EXPECT_EQ(run.Tokens(ModeMixed), "<p>|\"x\"|<img src=\"a\">|\" y\"");
  TokenRun strict("<center>");
  strict.Tokens(ModeMixed);
  EXPECT_EQ(strict.lexer->Versions & VersionStrict, 0u);
}

TEST(Tokenizer, TagNamesKeepTheirCaseWithInputXml) {
  TokenRun run("<Foo Bar=1/>", [](parseroptions_info& o) { o.InputXml = 1; });
  EXPECT_EQ(run.Tokens(ModeMixed), "<Foo Bar=\"1\"/>");
}

// A blank owed by an element that ended in one comes before the next text.
TEST(Tokenizer, PendingSpaceOpensTheNextText) {
  TokenRun mixed(" x");
  mixed.lexer->SpacePending = true;
  EXPECT_EQ(mixed.Tokens(ModeMixed), "\" x\"");
  TokenRun pre(" x");
  pre.lexer->SpacePending = true;
  EXPECT_EQ(pre.Tokens(ModePre), "\"  x\"");
  // Text that skips its leading white drops the owed blank; it never lands
  // after the text's first character (a heading ending in a blank, then a
  // line break and "Currently", read back "C urrently").
  TokenRun skip("\n Currently");
  skip.lexer->SpacePending = true;
  EXPECT_EQ(skip.Tokens(ModeSkipWhite), "\"Currently\"");
}

// The line end a comment takes after itself still parts the words around
// the comment; after markup or a blank nothing is owed.
TEST(Tokenizer, CommentLineBreakPartsWords) {
  TokenRun words("w<!--c-->\nx");
  EXPECT_EQ(words.Tokens(ModeMixed), "\"w\"|C\"c--\"|\" x\"");
  TokenRun afterTag("<p><!--c-->\nx");
  EXPECT_EQ(afterTag.Tokens(ModeMixed), "<p>|C\"c--\"|\"x\"");
  TokenRun afterBlank("w <!--c-->\nx");
  EXPECT_EQ(afterBlank.Tokens(ModeMixed), "\"w \"|C\"c--\"|\"x\"");
}

TEST(Tokenizer, PushedBackTokenComesAgain) {
  TokenRun run("<b>x");
  htmlnode_info* b = NextHtmlToken(run.lexer, ModeMixed);
  PushBackToken(run.lexer);
  EXPECT_EQ(NextHtmlToken(run.lexer, ModeMixed), b);
  FreeHtmlNodeChain(b);
  run.lexer->Token = nullptr;
  EXPECT_EQ(run.Tokens(ModeMixed), "\"x\"");
}

std::string ScriptOf(const char* input, const char* container, TokenRun** keep = nullptr) {
  static std::unique_ptr<TokenRun> owner;
  owner = std::make_unique<TokenRun>(input);
  TokenRun* last = owner.get();
  htmlnode_info* tag = NextHtmlToken(last->lexer, ModeMixed);
  EXPECT_NE(tag, nullptr);
  EXPECT_STREQ(tag ? tag->Element : "", container);
  htmlnode_info* text = ReadScriptContent(last->lexer, tag);
  std::string out = text ? std::string(LexerNodeText(last->lexer, text)) : "";
  FreeHtmlNodeChain(text);
  FreeHtmlNodeChain(tag);
  last->lexer->Token = nullptr;
  if (keep) *keep = last;
  return out + "|" + DumpTokens(last->lexer, ModeMixed);
}

TEST(Tokenizer, ScriptContent) {
  TokenRun* run = nullptr;
  EXPECT_EQ(ScriptOf("<script>a<b && c\r\nd</SCRIPT>x", "script", &run), "a<b && c\nd|\"x\"");
  EXPECT_TRUE(run->Reports().empty());
  EXPECT_EQ(ScriptOf("<script>s='</b>'</script>", "script", &run), "s='<\\/b>'|");
  EXPECT_TRUE(run->Reported("'<' + '/' + letter not allowed here"));
  EXPECT_EQ(ScriptOf("<script type=text/vbscript>s='</b>'</script>", "script", &run), "s='</b>'|");
  EXPECT_EQ(ScriptOf("<style><!-- p {} --></style>", "style", &run), "< p {} >|");
  EXPECT_EQ(ScriptOf("<script><!-- </script> --></script>y", "script", &run), "< </script> >|\"y\"");
  EXPECT_EQ(ScriptOf("<script>open", "script", &run), "open|");
  EXPECT_TRUE(run->Reported("missing </script>"));
}

}  // namespace
