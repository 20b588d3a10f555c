// JSGF grammars of the kit: the text read into the declared name, the words
// with their ids, and a word graph for the decoder.
//
// A tag of digits on a word ("static {103}") gives that word its id; other
// tags, and tags on groups or rule references, carry no id (a tag of digits
// that gives none is noted, as are sentences that two ways through the grammar
// read with other ids). Words are taken in lower case. The first public rule is
// the grammar's sentence; a grammar none of whose sentences holds a word does
// not read. Rule references are expanded in place, also those naming the rule
// with the grammar's name ("<cmd.digit>"); a rule may refer to itself only at
// its end ("<digits> = <digit> [ <digits> ];").
#ifndef ESR_GRAMMAR_H
#define ESR_GRAMMAR_H

#include <string>
#include <vector>

struct EsrArc {
    int from, to;
    int label;        // index into EsrGrammar::labels, -1: no word
    double weight;    // the alternative's /weight/, 1 without one
};

struct EsrLabel {
    std::string word;   // as in the dictionary
    bool tagged;
    unsigned id;        // when tagged
    std::string name;   // the decoder's word: "static", or "static{103}" for a tagged one
};

struct EsrGrammar {
    std::string name;                  // from "grammar NAME;"
    std::string scene;                 // the name it is started by, NAME without its package ("com.example.cmd": "cmd")
    std::vector<EsrLabel> labels;
    std::vector<std::string> words;    // distinct words, in order of appearance
    int nstate = 0, start = 0, final = 0;
    std::vector<EsrArc> arcs;
    std::vector<std::string> notes;    // what was read but does nothing ("line 3: ..."), for the user
};

// Reads a JSGF text of `size` bytes. False with `error` ("line 3: ...") when it does not parse.
bool esr_grammar_read(const char *text, size_t size, EsrGrammar *g, std::string *error);

// The decoder word `name` ("static{103}", an alternate "static{103}(2)") as word and id; false when untagged.
bool esr_grammar_tag(const char *name, std::string *word, unsigned *id);

#endif
