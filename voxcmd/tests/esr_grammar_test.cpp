// The kit's grammar reading and dictionary lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "esr_dict.h"
#include "esr_grammar.h"

namespace {

// A literal with its NUL bytes, all but the terminator.
template <size_t N>
std::string bytes(const char (&text)[N]) {
    // The length is given because a string built from the pointer alone would stop at the first
    // NUL.
    return std::string(text, N - 1);
}

// EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After a
// failure the test goes on with whatever the grammar holds.
EsrGrammar read_ok(const std::string &text) {
    EsrGrammar g;
    std::string error;
    EXPECT_TRUE(esr_grammar_read(text.data(), text.size(), &g, &error)) << error << "\n" << text;
    return g;
}

// Whether the graph takes `sentence`, words given by their decoder names.
bool accepts(const EsrGrammar &g, const std::string &sentence) {
    // Adds the states reached over arcs without a word, those with a negative label, until a pass
    // finds nothing new. Loops of such arcs do no harm, as a state already in the set does not
    // count as growth.
    auto closure = [&](std::set<int> s) {
        for (bool grew = true; grew;) {
            grew = false;
            for (const EsrArc &a : g.arcs)
                if (a.label < 0 && s.count(a.from) && s.insert(a.to).second)
                    grew = true;
        }
        return s;
    };
    // Follows all paths at once by keeping the set of states that the words so far can lead to.
    std::set<int> now = closure({g.start});
    std::istringstream in(sentence);
    for (std::string w; in >> w;) {
        std::set<int> next;
        // Names are compared whole, tag included: "static{103}" matches, "static" does not. A word
        // that no arc takes leaves the set empty, and it stays empty to the end.
        for (const EsrArc &a : g.arcs)
            if (a.label >= 0 && now.count(a.from) && g.labels[a.label].name == w)
                next.insert(a.to);
        now = closure(next);
    }
    // For an empty sentence this asks whether the final state can be reached without any word.
    return now.count(g.final) > 0;
}

// Shared by two tests. Adding or removing words or tags here changes the counts that
// TagsOnWordsInGroupsAndAlternatives expects.
const char *kCommands = R"(#JSGF V1.0;
grammar cmd;

// working mode, static-mode settings with a number, data link
public <command> = <mode> | <setting> | <link>;

<mode> = ( mobile {101} | base {102} | static {103} ) [ mode ];
<setting> = ( elevation {104} [ cutoff ] | logging {105} [ period ] ) <number>;
<link> = ( uhf {106} | gsm {107} | external {108} ) link;

<number> = <digit>+ [ point {1} <digit>+ ];
<digit> = zero {2} | one {3} | two {4} | three {5} | five {6} | six {7}
        | seven {8} | eight {9} | nine {10} | ten {11} | hundred {12};
)";

TEST(GrammarRead, TheDeclaredNameWhateverTheCommentsSay) {
    // In the first and third texts the word "grammar" also stands in comments, where a plain text
    // search would pick up the wrong name. The last text has no header and hardly any spaces.
    const char *texts[] = {
        "#JSGF V1.0;\n// the command grammar of the receiver\ngrammar cmd;\npublic <a> = yes;\n",
        "#JSGF V1.0 UTF-8 en;\n/* grammar of\n   the receiver */ grammar cmd ; public <a> = yes;",
        "// grammar x;\ngrammar cmd;\npublic <a> = yes; // grammar y;\n",
        "grammar cmd;public<a>=yes;",
    };
    for (const char *t : texts)
        EXPECT_EQ(read_ok(t).name, "cmd") << t;
    // `name` keeps the package, while `scene`, checked below, is only the part after the last dot.
    EXPECT_EQ(read_ok("#JSGF V1.0;\ngrammar com.example.radio;\npublic <a> = on;\n").name, "com.example.radio");
    // started by its name without the package, as the host starts "cmd"
    for (const char *t : {"grammar cmd;", "grammar com.example.cmd;", "grammar receiver.cmd ;"}) {
        std::string text = std::string(t) + "\npublic <a> = yes;\n";
        EXPECT_EQ(read_ok(text).scene, "cmd") << t;
    }
}

TEST(GrammarRead, TagsOnWordsInGroupsAndAlternatives) {
    EsrGrammar g = read_ok(kCommands);
    EXPECT_EQ(g.name, "cmd");
    // Sentences are spelled with the tags the decoder sees, so one row checks both the order of
    // the words and the id on each.
    const struct {
        const char *sentence;
        bool taken;
    } cases[] = {
        {"static{103} mode", true},
        {"static{103}", true},
        {"base{102} mode", true},
        {"elevation{104} cutoff three{5} point{1} five{6}", true},
        {"logging{105} period one{3} zero{2} zero{2}", true},
        {"logging{105} one{3}", true},
        {"uhf{106} link", true},
        {"external{108} link", true},
        {"mode static{103}", false},          // order
        {"static mode", false},               // the word without its tag is another word
        {"static{103} mode mode", false},
        {"logging{105} period", false},       // a number is needed
        {"logging{105} one{3} point{1}", false},
        {"uhf{106}", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(accepts(g, c.sentence), c.taken) << c.sentence;
    // one label per word and tag; the words once each
    int tagged = 0;
    // Eight tags from 101 to 108, one on "point" and eleven on the digits make 20. <digit> is used
    // twice but adds its labels once.
    for (const auto &l : g.labels)
        tagged += l.tagged;
    EXPECT_EQ(tagged, 20);
    EXPECT_EQ(g.words.size(), 24u);
    // The words keep the order in which the grammar first names them.
    EXPECT_EQ(g.words[0], "mobile");
    EXPECT_TRUE(g.notes.empty()) << g.notes[0];
}

TEST(GrammarRead, OneWordTaggedApartInEachPlace) {
    // Gives three labels, data{5}, data and data{6}, but a single dictionary word, in lower case.
    EsrGrammar g = read_ok("#JSGF V1.0;\ngrammar g;\npublic <a> = Data {5} link | radio data | DATA {6} mode;\n");
    EXPECT_TRUE(accepts(g, "data{5} link"));
    EXPECT_TRUE(accepts(g, "radio data"));
    EXPECT_TRUE(accepts(g, "data{6} mode"));
    // Would be accepted if the tagged forms shared one label.
    EXPECT_FALSE(accepts(g, "data{5} mode"));
    EXPECT_EQ(g.words, (std::vector<std::string>{"data", "link", "radio", "mode"}));
}

TEST(GrammarRead, TagsThatCarryNoId) {
    // words in lower case; a tag that is no number, or that follows a group, a
    // repeat or a rule reference, gives no id; of two tags on a word the first counts
    EsrGrammar g = read_ok("#JSGF V1.0;\ngrammar g;\n<r> = two;\n"
                           "public <a> = OK {yes} | (on off) {7} | <r> {8} | up* {9} | go {3} {4} | at { 12 };\n");
    // The tags {yes}, {7}, {8} and {9} leave their words bare. "go" keeps the first of its two,
    // and the spaces in { 12 } are dropped.
    for (const char *s : {"ok", "on off", "two", "up up", "go{3}", "at{12}"})
        EXPECT_TRUE(accepts(g, s)) << s;
    // a tag of digits that gives no id is noted for the user, one of the user's own is not
    const char *why = "gives no id: it follows a group, repeat or rule, and an id goes on a word";
    EXPECT_EQ(g.notes, (std::vector<std::string>{std::string("line 4: tag {7} ") + why,
                                                 std::string("line 4: tag {8} ") + why,
                                                 std::string("line 4: tag {9} ") + why,
                                                 "line 4: tag {4} gives no id: \"go\" has one already"}));
    // Ten digits are one too many, so "go" stays untagged. As "stop" has no tag either, the second
    // note follows.
    EsrGrammar big = read_ok("grammar g;\npublic <a> = go {1234567890} | stop;\n");
    EXPECT_TRUE(accepts(big, "go"));
    EXPECT_EQ(big.notes, (std::vector<std::string>{"line 2: tag {1234567890} gives no id: an id has at most 9 digits",
                                                   "no word has an id tag, so a result holds no ids"}));
}

// A tag that reads as a number but not as an id is named; the user's own tags are not.
TEST(GrammarRead, NumbersThatAreNoIdsAreNamed) {
    // A sign, a fraction, a hex prefix or an exponent still reads as a number and is named. "- 5"
    // and "nan" count as the user's own text, while "007" and "0" are valid ids.
    const struct {
        const char *tag;
        bool named;
    } cases[] = {
        {"-5", true}, {"+7", true}, {"1.5", true}, {"0x10", true}, {"1e3", true}, {".5", true}, {"- 5", false},
        {"nan", false}, {"5 mode", false}, {"yes", false}, {"id 5", false}, {"007", false}, {"0", false},
    };
    for (const auto &c : cases) {
        // The tag on "stop" keeps out the note that no word has an id.
        std::string text = std::string("grammar g;\npublic <a> = go {") + c.tag + "} | stop {1};\n";
        EsrGrammar g = read_ok(text);
        std::vector<std::string> named;
        if (c.named)
            named.push_back(std::string("line 2: tag {") + c.tag + "} gives no id: an id is a whole number of at most 9 digits");
        EXPECT_EQ(g.notes, named) << c.tag;
    }
    // Zero is an id like any other, and leading zeros are dropped: {007} becomes stop{7}.
    EsrGrammar zero = read_ok("grammar g;\npublic <a> = go {0} | stop {007};\n");
    EXPECT_TRUE(accepts(zero, "go{0}"));
    EXPECT_TRUE(accepts(zero, "stop{7}"));
}

// A grammar no sentence of which holds a word can never give a result.
TEST(GrammarRead, SentencesWithoutWordsFail) {
    // <NULL> matches without a word and <VOID> never matches, so "static {103} <VOID>" names a
    // word but completes no sentence. Accepting the empty sentence is fine as long as some other
    // sentence has a word, as in the three rows that pass.
    const struct {
        const char *rules;
        bool fails;
    } cases[] = {
        {"public <c> = <NULL>;", true},
        {"public <c> = <VOID>;", true},
        {"public <c> = <NULL> | <VOID>;", true},
        {"public <c> = static {103} <VOID> | base <VOID> | <NULL>;", true},
        {"public <c> = <e>;\n<e> = [ <NULL> ] <VOID>* | <VOID> go;", true},
        {"public <c> = <e>+;\n<e> = <NULL>;", true},
        {"public <c> = [ static {103} ] [ mode ];", false},
        {"public <c> = static {103} | <NULL>;", false},
        {"public <c> = <VOID> go | <NULL> stop {2};", false},
    };
    for (const auto &c : cases) {
        std::string text = std::string("#JSGF V1.0;\ngrammar cmd;\n") + c.rules + "\n";
        EsrGrammar g;
        std::string error;
        EXPECT_EQ(esr_grammar_read(text.data(), text.size(), &g, &error), !c.fails) << c.rules << "\n -> " << error;
        if (c.fails) {
            EXPECT_EQ(error, "line 3: no sentence of <c> holds a word") << c.rules;
        }
    }
}

// A sentence that two ways through the grammar give other ids: the decoder
// takes either, so the user is told which.
TEST(GrammarRead, OneSentenceWithTwoReadingsIsNamed) {
    // "one one" shows how readings arise: two rounds of the repeat give ids 3 3, one round and the
    // optional word give 3 5. The last rows have either several paths with equal ids or sentences
    // that differ in their words.
    const struct {
        const char *rules;
        const char *note;   // "" for none
    } cases[] = {
        {"public <c> = stop {1} | stop {2} | go {3};", "\"stop\" has two readings, ids 1 and ids 2: a result holds either"},
        {"public <c> = <a> | <b>;\n<a> = static {103} mode;\n<b> = static {104} mode;",
         "\"static mode\" has two readings, ids 103 and ids 104: a result holds either"},
        {"public <c> = static {103} [ mode {5} ] | static {104} mode | base;",
         "\"static mode\" has two readings, ids 103 5 and ids 104: a result holds either"},
        {"public <c> = go [ on {1} ] | go on;", "\"go on\" has two readings, ids 1 and no ids: a result holds either"},
        {"public <c> = ( one {3} | two {4} )+ [ one {5} ];", "\"one one\" has two readings, ids 3 3 and ids 3 5: a result holds either"},
        // several ways, the same ids: no matter
        {"public <c> = static {103} [ mode ] | static {103} mode | ( go {1} )+ [ go {1} ];", ""},
        {"public <c> = Data {5} link | data {6} mode | data;", ""},
        {"public <n> = <d>+ [ point {1} <d>+ ];\n<d> = one {3} | two {4};", ""},
    };
    for (const auto &c : cases) {
        std::string text = std::string("grammar cmd;\n") + c.rules + "\n";
        // Two readings are worth a note but do not make the grammar fail.
        EsrGrammar g = read_ok(text);
        std::vector<std::string> notes;
        if (*c.note)
            notes.push_back(c.note);
        EXPECT_EQ(g.notes, notes) << c.rules;
    }
    EXPECT_TRUE(read_ok(kCommands).notes.empty());
}

// A rule of the grammar named with the grammar's name, as JSGF allows.
TEST(GrammarRead, RulesNamedWithTheGrammarsName) {
    // Both the full name com.acme.cmd and its last part cmd lead to the rule <m>. <r> calls itself
    // by such a name at its end, which makes it a loop over "go".
    EsrGrammar g = read_ok("grammar com.acme.cmd;\npublic <c> = <com.acme.cmd.m> mode | <cmd.m> link | <r>;\n"
                           "<m> = static {103} | base {102};\n<r> = go [ <cmd.r> ];\n");
    for (const char *s : {"static{103} mode", "base{102} link", "go go go"})
        EXPECT_TRUE(accepts(g, s)) << s;
    // a rule of that name defined in the grammar comes first
    EsrGrammar own = read_ok("grammar cmd;\npublic <c> = <cmd.m>;\n<cmd.m> = go;\n<m> = stop;\n");
    EXPECT_TRUE(accepts(own, "go"));
    EXPECT_FALSE(accepts(own, "stop"));
    // A prefix has to be the whole grammar name or its last part: "acme" and "com" are other
    // pieces of it, "cmdx" is a different name, and "<cmd.>" names no rule.
    for (const char *ref : {"<acme.m>", "<com.m>", "<cmdx.m>", "<cmd.>"}) {
        std::string text = std::string("grammar com.acme.cmd;\npublic <c> = ") + ref + ";\n<m> = go;\n";
        EsrGrammar bad;
        std::string error;
        EXPECT_FALSE(esr_grammar_read(text.data(), text.size(), &bad, &error)) << ref;
        EXPECT_EQ(error, std::string("line 2: rule ") + ref + " is not defined") << ref;
    }
}

TEST(GrammarRead, OptionalsRepeatsAndNull) {
    // <VOID> inside the brackets leaves only the way around them, so the sentence can still end
    // there. <more>* may be absent, but stop+ needs one "stop".
    EsrGrammar g = read_ok("#JSGF V1.0;\ngrammar g;\n"
                           "public <a> = [ please ] go <more>* stop+ <NULL> [ <VOID> ];\n<more> = on | and on;\n");
    for (const char *s : {"go stop", "please go stop stop", "go on and on on stop"})
        EXPECT_TRUE(accepts(g, s)) << s;
    // Each breaks one rule: two have no "stop", one repeats the optional "please", and one has
    // "and" without its "on".
    for (const char *s : {"please go", "go on", "please please go stop", "go and stop"})
        EXPECT_FALSE(accepts(g, s)) << s;
    // <VOID> removes only its own alternative, not the whole rule.
    EsrGrammar v = read_ok("grammar g; public <a> = go | <VOID> stop;");
    EXPECT_TRUE(accepts(v, "go"));
    EXPECT_FALSE(accepts(v, "stop"));
}

TEST(GrammarRead, RulesReferringToThemselvesAtTheirEnd) {
    // <digits> repeats through itself, <list> and <more> through each other. A reference at the
    // end of a rule can become an arc back to its start, so no recursion is left in the graph.
    EsrGrammar g = read_ok("grammar g;\npublic <n> = <digits> point | <list>;\n<digits> = (one | two) [ <digits> ];\n"
                           "<list> = go <more>;\n<more> = stop | and <list>;\n");
    // "two one two point" goes through <digits> three times and then on to "point", so leaving the
    // loop returns to what follows the first reference.
    for (const char *s : {"one point", "two one two point", "go stop", "go and go and go stop"})
        EXPECT_TRUE(accepts(g, s)) << s;
    for (const char *s : {"point", "one", "go and stop", "go", "one go stop"})
        EXPECT_FALSE(accepts(g, s)) << s;
}

TEST(GrammarRead, WeightsGoOnTheirAlternative) {
    // The third alternative has no weight and keeps 1.0.
    EsrGrammar g = read_ok("#JSGF V1.0;\ngrammar g;\npublic <a> = /10/ yes | /0.5/ no | maybe;\n");
    // A multiset, so that a weight put on two arcs by mistake would show up twice.
    std::multiset<double> w;
    for (const EsrArc &a : g.arcs)
        if (a.weight != 1.0)
            w.insert(a.weight);
    EXPECT_EQ(w, (std::multiset<double>{0.5, 10.0}));
    for (const char *s : {"yes", "no", "maybe"})
        EXPECT_TRUE(accepts(g, s));
}

TEST(GrammarRead, TheFirstPublicRuleIsTheSentence) {
    // <x> comes first in the text but is not public, so the sentence is that of <b>.
    EsrGrammar g = read_ok("grammar g;\n<x> = three;\npublic <b> = one;\npublic <a> = two;\n");
    EXPECT_TRUE(accepts(g, "one"));
    EXPECT_FALSE(accepts(g, "two"));
    // the other public rule's sentences are never heard: the user is told
    EXPECT_EQ(g.notes, (std::vector<std::string>{"line 4: public rule <a> is not listened for: the grammar's sentences "
                                                 "are those of its first public rule, <b>",
                                                 "no word has an id tag, so a result holds no ids"}));
}

TEST(GrammarRead, TextsThatDoNotParse) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"#JSGF V1.0;\ngrammar cmd\npublic <a> = yes;\n", "line 3: ';' expected before \"public\""},
        {"#JSGF V1.0;\npublic <a> = yes;\n", "line 2: \"grammar NAME;\" expected"},
        {"#JSGF V1.0;\n// grammar cmd;\npublic <a> = yes;\n", "line 3: \"grammar NAME;\" expected"},
        {"#JSGF V1.0;\ngrammar cmd;\n<a> = yes;\n", "no public rule"},
        {"grammar cmd;\npublic <a> = yes\n", "';' expected at the end"},
        {"grammar cmd;\npublic <a> = ( yes | no ;\n", "line 2: ')' expected before \";\""},
        {"grammar cmd;\npublic <a> = [ yes ;\n", "line 2: ']' expected"},
        {"grammar cmd;\npublic <a> = yes | ;\n", "line 2: expansion expected before \";\""},
        {"grammar cmd;\npublic <a> = ;\n", "expansion expected"},
        {"grammar cmd;\n/* open\npublic <a> = yes;\n", "line 2: comment not closed"},
        {"grammar cmd;\npublic <a> = yes {201;\n", "line 2: tag not closed"},
        {"grammar cmd;\npublic <a> = <b>;\n", "line 2: rule <b> is not defined"},
        {"grammar cmd;\npublic <a> = yes;\n<b> = <c>;\n", "line 3: rule <c> is not defined"},
        {"grammar cmd;\npublic <a> = yes [ <a> ] no;\n", "line 2: rule <a> refers to itself other than at its end"},
        {"grammar cmd;\npublic <a> = <b>;\n<b> = <a> yes | no;\n", "line 3: rule <a> refers to itself other than"},
        {"grammar cmd;\npublic <a> = ( yes <a> )+;\n", "line 2: rule <a> refers to itself other than"},
        {"grammar cmd;\npublic <a> = yes;\n<a> = no;\n", "line 3: rule <a> defined twice"},
        {"grammar cmd;\npublic <> = yes;\n", "line 2: rule name expected in <>"},
        {"grammar cmd;\npublic <a> = yes;\n< > = no;\n", "line 3: rule name expected in < >"},
        {"grammar cmd;\npublic <a> = yes <NULL>;\n<NULL> = no;\n", "line 3: <NULL> is JSGF's own rule and cannot be defined"},
        {"grammar cmd;\n<VOID> = no;\npublic <a> = yes;\n", "line 2: <VOID> is JSGF's own rule and cannot be defined"},
        {"grammar cmd;\npublic <a> = /x/ yes | no;\n", "line 2: bad weight /x/"},
        {"grammar cmd;\npublic <a> = /-1/ yes | no;\n", "bad weight"},
        {"grammar cmd;\npublic <a> = /nan/ yes | no;\n", "line 2: bad weight /nan/"},
        {"grammar cmd;\npublic <a> = /inf/ yes | no;\n", "line 2: bad weight /inf/"},
        {"grammar cmd;\npublic <a> = /1e400/ yes | no;\n", "line 2: bad weight /1e400/"},
        {"grammar cmd;\nimport <other.*>;\npublic <a> = yes;\n", "line 2: import is not supported"},
        {"#JSGF V1.0\ngrammar cmd;\npublic <a> = yes;\n", "line 1: ';' expected after the #JSGF header"},
        {"grammar cmd;\npublic <a> = yes > no;\n", "line 2: unexpected '>'"},
        {"", "\"grammar NAME;\" expected"},
        {"grammar com.example.;\npublic <a> = yes;\n", "line 1: bad grammar name \"com.example.\""},
        {"grammar .cmd;\npublic <a> = yes;\n", "line 1: bad grammar name"},
        {"grammar com..cmd;\npublic <a> = yes;\n", "line 1: bad grammar name"},
    };
    for (const auto &c : cases) {
        EsrGrammar g;
        std::string error;
        EXPECT_FALSE(esr_grammar_read(c.text, strlen(c.text), &g, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n -> " << error;
        // A failed read leaves the caller's grammar without a name, even where the fault comes
        // after a good "grammar cmd;".
        EXPECT_EQ(g.name, "") << c.text;
    }
}

// Generated files a parser that recurses per group or rule, or expands
// alternatives of alternatives, would crash on or fill the memory with.
TEST(GrammarRead, FilesTooDeepOrTooLargeFailWithTheirLine) {
    // nested(2) gives "(( go ))".
    auto nested = [](int n) {
        return "grammar g;\npublic <a> = " + std::string(n, '(') + " go " + std::string(n, ')') + ";\n";
    };
    // Each rule only names the next, so chain(3) makes four rules, <r0> to <r3>, with the word in
    // the last.
    auto chain = [](int n) {
        std::string t = "grammar g;\npublic <r0> = <r1>;\n";
        for (int i = 1; i < n; i++)
            t += "<r" + std::to_string(i) + "> = <r" + std::to_string(i + 1) + ">;\n";
        return t + "<r" + std::to_string(n) + "> = go;\n";
    };
    // Each level names the one below twice, so <r0> is reached 4 times for n = 2 and about 1.1e12
    // times for n = 40, from a text of some forty lines.
    auto doubled = [](int n) {   // 2^n ways, no state between them
        std::string t = "grammar g;\npublic <s> = <r" + std::to_string(n) + ">;\n<r0> = go | stop;\n";
        for (int i = 1; i <= n; i++)
            t += "<r" + std::to_string(i) + "> = <r" + std::to_string(i - 1) + "> | <r" + std::to_string(i - 1) + ">;\n";
        return t;
    };
    const struct {
        std::string text;
        const char *error;
    } cases[] = {
        {nested(100000), "line 2: groups nested too deep"},
        {chain(100000), "rules nested too deep"},
        {doubled(40), "grammar too large"},
    };
    for (const auto &c : cases) {
        EsrGrammar g;
        std::string error;
        // The text is cut to 80 characters in the failure message, as the nested one is over
        // 200000 long.
        EXPECT_FALSE(esr_grammar_read(c.text.data(), c.text.size(), &g, &error)) << c.text.substr(0, 80);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text.substr(0, 80) << "\n -> " << error;
    }
    // the same shapes at a size a person writes
    EXPECT_TRUE(accepts(read_ok(nested(50)), "go"));
    // These keep the limits from being set too low: 50 groups, 200 rules in a row and 256 ways to
    // <r0> must still be read.
    EXPECT_TRUE(accepts(read_ok(chain(200)), "go"));
    EXPECT_TRUE(accepts(read_ok(doubled(8)), "stop"));
}

// As editors on other systems save it: a byte order mark, CR LF line ends, tabs.
TEST(GrammarRead, ByteOrderMarkAndLineEnds) {
    // The mark comes before "#JSGF", so it has to be skipped before the header can be recognized.
    EsrGrammar g = read_ok("\xEF\xBB\xBF#JSGF V1.0;\r\ngrammar cmd;\r\n// the receiver's\r\n"
                           "public\t<a> = ( go {1} |\tstop {2} ) [ now ];\r\n");
    EXPECT_EQ(g.name, "cmd");
    EXPECT_TRUE(accepts(g, "go{1} now"));
    EXPECT_TRUE(accepts(g, "stop{2}"));
}

// As some editors save it: UTF-16, read as UTF-8, is named as such rather than
// failing as a file without "grammar NAME;".
TEST(GrammarRead, TextSavedAsUtf16IsNamed) {
    // Enough for ASCII only: each character becomes two bytes, the zero one first when `big` is
    // set, so 'g' is 00 67 or 67 00.
    auto utf16 = [](const std::string &text, bool big) {
        std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text)
            out += big ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const std::string text = "#JSGF V1.0;\r\ngrammar cmd;\r\npublic <a> = go {1};\r\n";
    const struct {
        std::string text;
        const char *error;
    } cases[] = {
        {utf16(text, false), "line 1: the file is UTF-16 text or holds NUL bytes: save it as UTF-8"},
        {utf16(text, true), "line 1: the file is UTF-16 text or holds NUL bytes: save it as UTF-8"},
        {"\xFF\xFE", "line 1: the file is UTF-16 text"},
        {bytes("grammar cmd;\npublic <a> = go\0 {1};\n"), "line 2: the file is UTF-16 text or holds NUL bytes"},
    };
    for (const auto &c : cases) {
        EsrGrammar g;
        std::string error;
        EXPECT_FALSE(esr_grammar_read(c.text.data(), c.text.size(), &g, &error));
        // Position 0 means that the message begins with the expected text; a missing one gives
        // npos and fails too.
        EXPECT_EQ(error.find(c.error), 0u) << error;
    }
}

// The same buffer is read twice. Cut before "garbage" it parses, although more text follows in
// memory, so the length and not a terminator ends the reading.
TEST(GrammarRead, ReadsOnlyTheBytesGiven) {
    std::string text = "grammar cmd; public <a> = yes; garbage that does not parse";
    EsrGrammar g;
    std::string error;
    EXPECT_TRUE(esr_grammar_read(text.data(), text.find("garbage"), &g, &error)) << error;
    EXPECT_FALSE(esr_grammar_read(text.data(), text.size(), &g, &error));
}

TEST(GrammarRead, DecoderWordsBackToWordAndId) {
    std::string w;
    unsigned id = 0;
    EXPECT_TRUE(esr_grammar_tag("static{103}", &w, &id));
    EXPECT_EQ(w, "static");
    EXPECT_EQ(id, 103u);
    // The decoder marks an alternate pronunciation with "(2)". It is stripped, so the word gives
    // the same id however it was spoken.
    EXPECT_TRUE(esr_grammar_tag("data{5}(2)", &w, &id));
    EXPECT_EQ(w, "data");
    EXPECT_EQ(id, 5u);
    // A word without a tag gives false, with or without an alternate number.
    EXPECT_FALSE(esr_grammar_tag("static", &w, &id));
    EXPECT_FALSE(esr_grammar_tag("static(2)", &w, &id));
}

// Writes dictionaries to temporary files, because esr_dict_find takes a path and not a text.
class Dict : public ::testing::Test {
protected:
    std::string put(const std::string &text) {
        // An array and not a pointer to a literal, as mkstemp writes the real name over the X's.
        char path[] = "/tmp/esr-dict-XXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        // Written by size, so NUL bytes in the text reach the file.
        EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        close(fd);
        files.push_back(path);
        return path;
    }
    // Runs after a failed ASSERT as well, so no files are left behind.
    void TearDown() override {
        for (const auto &f : files)
            unlink(f.c_str());
    }
    std::vector<std::string> files;
};

TEST_F(Dict, AlternatesInOrderAndAnEarlierDictionaryFirst) {
    // data(3) stands apart from the other two forms of "data", and "okay" has uneven blanks, which
    // are expected back as single spaces.
    std::string model = put("'bout B AW T\ndata D EY T AH\ndata(2) D AE T AH\nlink L IH NG K\n"
                            "radio R EY D IY OW\nuhf Y UW\n  okay\tOW   K EY  \ndata(3) D EY DX AH\n");
    // Upper-case words are found by their lower-case names, and text after # is ignored.
    std::string user = put("# the receiver's words\nUHF Y UW EY CH EH F\n\nGSM JH IY EH S EH M # a comment\n");
    EsrProns found;
    std::vector<std::string> words = {"uhf", "data", "okay", "gsm", "missing"};
    // The order of the calls is the priority: "uhf" is found here first, so the model's "Y UW" is
    // not added.
    ASSERT_TRUE(esr_dict_find(user.c_str(), words, &found));
    ASSERT_TRUE(esr_dict_find(model.c_str(), words, &found));
    EXPECT_EQ(found["uhf"], (std::vector<std::string>{"Y UW EY CH EH F"}));
    EXPECT_EQ(found["gsm"], (std::vector<std::string>{"JH IY EH S EH M"}));
    EXPECT_EQ(found["data"], (std::vector<std::string>{"D EY T AH", "D AE T AH", "D EY DX AH"}));
    EXPECT_EQ(found["okay"], (std::vector<std::string>{"OW K EY"}));
    // A word without a pronunciation gets no entry at all, so callers can tell by its absence. Use
    // count for this, since found["missing"] would create an empty one.
    EXPECT_EQ(found.count("missing"), 0u);
    EXPECT_EQ(found.count("link"), 0u);   // not asked for
    EXPECT_FALSE(esr_dict_find("/nonexistent/dict", words, &found));
    // as editors on other systems save it: a byte order mark before the first word, CR LF ends
    EsrProns saved;
    // The mark must not become part of "uhf", nor the CR part of the last phone.
    std::string bom = put("\xEF\xBB\xBFuhf Y UW EY CH EH F\r\ngsm\tJH IY EH S EH M\r\n");
    ASSERT_TRUE(esr_dict_find(bom.c_str(), {"uhf", "gsm"}, &saved));
    EXPECT_EQ(saved["uhf"], (std::vector<std::string>{"Y UW EY CH EH F"}));
    EXPECT_EQ(saved["gsm"], (std::vector<std::string>{"JH IY EH S EH M"}));
}

// A user dictionary that gives a word only as alternates ("word(2) ...") adds
// them to the model's pronunciations; a line of the word itself replaces those.
TEST_F(Dict, AlternatesOfTheUserAddToTheModels) {
    std::string model = put("mobile M OW B AH L\ndata D EY T AH\ndata(2) D AE T AH\n");
    // The user's data(2) does not replace the model's data(2) but joins it as a third form. In the
    // fourth row the alternate comes before the word's own line; both stay, and that line still
    // shuts out the model's.
    const struct {
        const char *user;
        std::vector<std::string> mobile, data;
    } cases[] = {
        {"mobile(2) M OW B AY L\n", {"M OW B AH L", "M OW B AY L"}, {"D EY T AH", "D AE T AH"}},
        {"MOBILE(3) M OW B AY L\ndata(2) D AA T AH\n", {"M OW B AH L", "M OW B AY L"},
         {"D EY T AH", "D AE T AH", "D AA T AH"}},
        {"mobile M OW B IY L\n", {"M OW B IY L"}, {"D EY T AH", "D AE T AH"}},
        {"mobile(2) M OW B AY L\nmobile M OW B IY L\ndata D EY T AH\n", {"M OW B AY L", "M OW B IY L"}, {"D EY T AH"}},
        {"", {"M OW B AH L"}, {"D EY T AH", "D AE T AH"}},
    };
    for (const auto &c : cases) {
        std::string user = put(c.user);
        EsrProns found;
        ASSERT_TRUE(esr_dict_find(user.c_str(), {"mobile", "data", "gsm"}, &found));
        // The user's file is read first, yet its alternates end up behind the model's
        // pronunciations, as the first row shows.
        ASSERT_TRUE(esr_dict_find(model.c_str(), {"mobile", "data", "gsm"}, &found));
        EXPECT_EQ(found["mobile"], c.mobile) << c.user;
        EXPECT_EQ(found["data"], c.data) << c.user;
    }
    // alternates alone, in no other dictionary, are the word's pronunciations
    EsrProns only;
    std::string user = put("gsm(2) JH IY EH S EH M\n");
    ASSERT_TRUE(esr_dict_find(user.c_str(), {"gsm"}, &only));
    // The model has no "gsm", so this second lookup must leave what the first one found.
    ASSERT_TRUE(esr_dict_find(model.c_str(), {"gsm"}, &only));
    EXPECT_EQ(only["gsm"], (std::vector<std::string>{"JH IY EH S EH M"}));
}

// Saved as UTF-16, as some editors do: named, not a dictionary without the words.
TEST_F(Dict, SavedAsUtf16IsNamed) {
    // The first text has the byte order mark and a NUL after each letter. The second has no mark
    // and a good "gsm" line before its NUL, so the call must fail even with the word already
    // found.
    for (const std::string &text : {bytes("\xFF\xFEg\0s\0m\0 \0J\0H\0\n\0"),
                                     bytes("gsm JH IY EH S EH M\ngsm(2) JH\0\n")}) {
        std::string wide = put(text), why;
        EsrProns none;
        EXPECT_FALSE(esr_dict_find(wide.c_str(), {"gsm"}, &none, &why));
        // `why` is optional, as the other tests leave it out.
        EXPECT_EQ(why, kEsrUtf16);
    }
}

}  // namespace
