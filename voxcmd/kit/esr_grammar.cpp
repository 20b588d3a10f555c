#include "esr_grammar.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "esr_dict.h"

namespace {

constexpr int kMaxStates = 100000;   // rules expanded in place can grow a graph fast
constexpr size_t kMaxArcs = 200000;  // alternatives of alternatives grow arcs, not states
constexpr int kMaxDepth = 500;       // groups and rules inside each other: the stack is the limit

enum TokKind { kEnd, kWord, kRule, kTag, kWeight, kPunct };

struct Token {
    TokKind kind;
    std::string text;   // the word, rule name, tag or weight without its brackets; the punctuation
    int line;
};

struct Node {
    enum Kind { Word, Ref, Seq, Alt, Opt, Star, Plus } kind;
    explicit Node(Kind k) : kind(k) {}
    std::string text;
    bool tagged = false;
    unsigned id = 0;
    int line = 0;
    std::vector<Node> kids;
    std::vector<double> weights;   // of Alt's kids
};

struct Fail {
    int line;
    std::string what;
};

// Comments, quoted tokens, rule names, tags and weights; the header line is taken by the parser.
class Lexer {
public:
    Lexer(const char *text, size_t size) : p_(text), end_(text + size) {
        // a UTF-8 byte order mark, as editors on other systems write it
        if (size >= 3 && !memcmp(p_, "\xEF\xBB\xBF", 3))
            p_ += 3;
    }

    Token next() {
        skip();
        Token t{kEnd, "", line_};
        if (p_ >= end_)
            return t;
        char c = *p_;
        if (c == '<')
            return bracketed(kRule, '>', "rule name");
        if (c == '{')
            return bracketed(kTag, '}', "tag");
        if (c == '/')
            return bracketed(kWeight, '/', "weight");
        if (c == '"')
            return bracketed(kWord, '"', "quoted token");
        if (strchr(";=|*+()[]", c)) {
            p_++;
            t.kind = kPunct;
            t.text = std::string(1, c);
            return t;
        }
        const char *s = p_;
        while (p_ < end_ && !isspace((unsigned char)*p_) && !strchr(";=|*+()[]<>{}/\"", *p_))
            p_++;
        if (p_ == s)
            throw Fail{line_, std::string("unexpected '") + c + "'"};
        t.kind = kWord;
        t.text.assign(s, p_);
        return t;
    }

    // "#JSGF V1.0 ...;" at the very start
    void header() {
        skip();
        if (end_ - p_ >= 5 && !memcmp(p_, "#JSGF", 5)) {
            while (p_ < end_ && *p_ != ';') {
                if (*p_ == '\n')
                    throw Fail{line_, "';' expected after the #JSGF header"};
                p_++;
            }
            if (p_ == end_)
                throw Fail{line_, "';' expected after the #JSGF header"};
            p_++;
        }
    }

private:
    void skip() {
        for (;;) {
            while (p_ < end_ && isspace((unsigned char)*p_)) {
                if (*p_ == '\n')
                    line_++;
                p_++;
            }
            if (end_ - p_ >= 2 && p_[0] == '/' && p_[1] == '/') {
                while (p_ < end_ && *p_ != '\n')
                    p_++;
            } else if (end_ - p_ >= 2 && p_[0] == '/' && p_[1] == '*') {
                int from = line_;
                p_ += 2;
                while (end_ - p_ >= 2 && !(p_[0] == '*' && p_[1] == '/')) {
                    if (*p_ == '\n')
                        line_++;
                    p_++;
                }
                if (end_ - p_ < 2)
                    throw Fail{from, "comment not closed"};
                p_ += 2;
            } else {
                return;
            }
        }
    }

    Token bracketed(TokKind kind, char close, const char *what) {
        Token t{kind, "", line_};
        const char *s = ++p_;
        while (p_ < end_ && *p_ != close && *p_ != '\n')
            p_++;
        if (p_ == end_ || *p_ != close)
            throw Fail{t.line, std::string(what) + " not closed"};
        t.text.assign(s, p_++);
        return t;
    }

    const char *p_, *end_;
    int line_ = 1;
};

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
    for (auto &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

class Parser {
public:
    Parser(const char *text, size_t size) : lex_(text, size) {}

    void file(EsrGrammar *g) {
        lex_.header();
        t_ = lex_.next();
        if (!(t_.kind == kWord && t_.text == "grammar"))
            throw Fail{t_.line, "\"grammar NAME;\" expected"};
        t_ = lex_.next();
        if (t_.kind != kWord)
            throw Fail{t_.line, "grammar name expected"};
        g->name = t_.text;
        g->scene = g->name.substr(g->name.rfind('.') + 1);
        name_ = g->name;
        scene_ = g->scene;
        if (g->scene.empty() || g->name[0] == '.' || g->name.find("..") != std::string::npos)
            throw Fail{t_.line, "bad grammar name \"" + g->name + "\""};
        t_ = lex_.next();
        expect(";");
        if (t_.kind == kWord && t_.text == "import")
            throw Fail{t_.line, "import is not supported"};
        while (t_.kind != kEnd) {
            bool pub = false;
            if (t_.kind == kWord && t_.text == "public") {
                pub = true;
                t_ = lex_.next();
            }
            if (t_.kind != kRule)
                throw Fail{t_.line, "rule definition expected"};
            std::string name = trim(t_.text);
            int line = t_.line;
            if (name.empty())
                throw Fail{line, "rule name expected in <" + t_.text + ">"};
            if (name == "NULL" || name == "VOID")
                throw Fail{line, "<" + name + "> is JSGF's own rule and cannot be defined"};
            if (rules.count(name))
                throw Fail{line, "rule <" + name + "> defined twice"};
            t_ = lex_.next();
            expect("=");
            rules.emplace(name, alternatives());
            expect(";");
            if (pub && top.empty())
                top = name;
            else if (pub)   // sphinxbase too listens to one public rule alone
                notes.push_back("line " + std::to_string(line) + ": public rule <" + name +
                                "> is not listened for: the grammar's sentences are those of its first public rule, <" +
                                top + ">");
            rule_line[name] = line;
        }
        if (top.empty())
            throw Fail{t_.line, "no public rule"};
        find_loops();
    }

    std::map<std::string, Node> rules;
    std::map<std::string, int> rule_line;
    std::string top;
    std::vector<std::string> notes;

    // Whether rule `name` refers to itself, also through other rules: whether it
    // lies on a loop of references.
    bool loops(const std::string &name) const { return loops_[index_.at(name)]; }

    // A reference as the rule it names: a rule of this grammar may also be
    // named with the grammar's name, "<cmd.digit>" or "<com.example.cmd.digit>".
    std::string resolve(const std::string &ref) const {
        if (rules.count(ref))
            return ref;
        for (const std::string *g : {&name_, &scene_})
            if (ref.size() > g->size() + 1 && !ref.compare(0, g->size(), *g) && ref[g->size()] == '.')
                return ref.substr(g->size() + 1);
        return ref;
    }

private:
    // the defined rules `n` refers to (its nesting is bounded by kMaxDepth)
    void collect(const Node &n, std::vector<int> *out) const {
        if (n.kind == Node::Ref) {
            auto i = index_.find(resolve(n.text));
            if (i != index_.end())
                out->push_back(i->second);
        }
        for (const Node &k : n.kids)
            collect(k, out);
    }

    // All rules' loops from one pass over their references (strongly connected
    // parts, without recursion: a chain of rules can be as long as the file).
    void find_loops() {
        for (const auto &r : rules)
            index_.emplace(r.first, (int)index_.size());
        size_t n = index_.size();
        std::vector<std::vector<int>> refs(n);
        for (const auto &r : rules)
            collect(r.second, &refs[index_.at(r.first)]);
        loops_.assign(n, false);
        std::vector<int> order(n, -1), low(n), held;
        std::vector<bool> on(n);
        std::vector<std::pair<int, size_t>> calls;   // a rule and its next reference
        int count = 0;
        for (size_t root = 0; root < n; root++) {
            if (order[root] >= 0)
                continue;
            auto enter = [&](int v) {
                order[v] = low[v] = count++;
                held.push_back(v);
                on[v] = true;
                calls.push_back({v, 0});
            };
            enter((int)root);
            while (!calls.empty()) {
                int v = calls.back().first;
                size_t &next = calls.back().second;
                if (next < refs[v].size()) {
                    int w = refs[v][next++];
                    if (w == v)
                        loops_[v] = true;
                    if (order[w] < 0)
                        enter(w);
                    else if (on[w])
                        low[v] = std::min(low[v], order[w]);
                    continue;
                }
                calls.pop_back();
                if (!calls.empty())
                    low[calls.back().first] = std::min(low[calls.back().first], low[v]);
                if (low[v] == order[v]) {
                    size_t from = held.size();
                    while (held[--from] != v) {
                    }
                    for (size_t k = from; k < held.size(); k++) {
                        on[held[k]] = false;
                        if (held.size() - from > 1)
                            loops_[held[k]] = true;
                    }
                    held.resize(from);
                }
            }
        }
    }

    std::map<std::string, int> index_;
    std::vector<bool> loops_;
    std::string name_, scene_;

    bool is(const char *punct) const { return t_.kind == kPunct && t_.text == punct; }

    void expect(const char *punct) {
        if (!is(punct))
            throw Fail{t_.line, std::string("'") + punct + "' expected" +
                                    (t_.kind == kEnd ? " at the end" : " before \"" + t_.text + "\"")};
        t_ = lex_.next();
    }

    Node alternatives() {
        Node alt(Node::Alt);
        alt.line = t_.line;
        for (;;) {
            double w = 1.0;
            if (t_.kind == kWeight) {
                char *e;
                std::string text = trim(t_.text);
                w = strtod(text.c_str(), &e);
                // "nan", "inf" or beyond a double: no weight an arc can have
                if (text.empty() || *e || !std::isfinite(w) || w < 0)
                    throw Fail{t_.line, "bad weight /" + t_.text + "/"};
                t_ = lex_.next();
            }
            alt.kids.push_back(sequence());
            alt.weights.push_back(w);
            if (!is("|"))
                break;
            t_ = lex_.next();
        }
        if (alt.kids.size() == 1 && alt.weights[0] == 1.0)
            return alt.kids[0];
        return alt;
    }

    Node sequence() {
        Node seq(Node::Seq);
        seq.line = t_.line;
        while (t_.kind == kWord || t_.kind == kRule || is("(") || is("["))
            seq.kids.push_back(item());
        if (seq.kids.empty())
            throw Fail{t_.line, t_.kind == kEnd ? "expansion expected at the end"
                                                 : "expansion expected before \"" + t_.text + "\""};
        return seq.kids.size() == 1 ? seq.kids[0] : seq;
    }

    Node item() {
        Node n(Node::Word);
        n.line = t_.line;
        if (t_.kind == kWord) {
            n.text = lower(t_.text);
            t_ = lex_.next();
        } else if (t_.kind == kRule) {
            n.kind = Node::Ref;
            n.text = trim(t_.text);
            t_ = lex_.next();
        } else {
            bool opt = is("[");
            if (++depth_ > kMaxDepth)
                throw Fail{t_.line, "groups nested too deep"};
            t_ = lex_.next();
            Node inner = alternatives();
            expect(opt ? "]" : ")");
            depth_--;
            if (opt) {
                n.kind = Node::Opt;
                n.kids.push_back(inner);
            } else {
                n = inner;
            }
        }
        for (;;) {
            if (is("*") || is("+")) {
                Node r(is("*") ? Node::Star : Node::Plus);
                r.line = t_.line;
                r.kids.push_back(n);
                n = r;
            } else if (t_.kind == kTag) {
                std::string tag = trim(t_.text);
                bool digits = !tag.empty() && tag.find_first_not_of("0123456789") == std::string::npos;
                // "-5", "+7", "1.5", "0x10": meant as an id, but none
                char *rest = nullptr;
                bool number = !digits && !tag.empty() && strchr("+-.0123456789", tag[0]) &&
                              (strtod(tag.c_str(), &rest), *rest == 0);
                std::string at = "line " + std::to_string(t_.line) + ": tag {" + t_.text + "} ";
                // other tags are the user's own and give no id
                if (number) {
                    notes.push_back(at + "gives no id: an id is a whole number of at most 9 digits");
                } else if (digits && tag.size() > 9) {
                    notes.push_back(at + "gives no id: an id has at most 9 digits");
                } else if (digits && n.kind != Node::Word) {
                    notes.push_back(at + "gives no id: it follows a group, repeat or rule, and an id goes on a word");
                } else if (digits && n.tagged) {
                    notes.push_back(at + "gives no id: \"" + n.text + "\" has one already");
                } else if (digits) {
                    n.tagged = true;
                    n.id = (unsigned)strtoul(tag.c_str(), nullptr, 10);
                }
            } else {
                return n;
            }
            t_ = lex_.next();
        }
    }

    Lexer lex_;
    Token t_{kEnd, "", 1};
    int depth_ = 0;
};

// Each expansion between two given states, words of alternatives side by
// side between the same two: few states, as the decoder spends per state.
class Builder {
public:
    Builder(const Parser &p, EsrGrammar *g) : p_(p), g_(g) {}

    // `tail`: the open rules whose end this expansion is at, the only place
    // where a rule may refer to itself (a loop back to its start): those opened
    // at or after the tail-th; kNoTail: none
    static constexpr size_t kNoTail = ~(size_t)0;
    void build(const Node &n, int from, int to, size_t tail = kNoTail, double weight = 1.0) {
        line_ = n.line;
        if (tail == kNoTail)
            tail = entry_.size();
        if (n.kind == Node::Word) {
            arc(n.line, {from, to, label(n), weight});
            return;
        }
        struct Deeper {
            int &d;
            ~Deeper() { d--; }
        } deeper{++depth_};
        if (depth_ > kMaxDepth)
            throw Fail{n.line, "rules nested too deep"};
        if (weight != 1.0) {
            int in = state(n.line);
            arc(n.line, {from, in, -1, weight});
            from = in;
        }
        switch (n.kind) {
        case Node::Word:
            break;
        case Node::Ref: {
            if (n.text == "NULL") {
                null(from, to);
                return;
            }
            if (n.text == "VOID")
                return;   // no way through
            std::string name = p_.resolve(n.text);
            auto r = p_.rules.find(name);
            if (r == p_.rules.end())
                throw Fail{n.line, "rule <" + n.text + "> is not defined"};
            auto open = entry_.find(name);
            if (open != entry_.end()) {
                if (open->second.second < tail)
                    throw Fail{n.line, "rule <" + name + "> refers to itself other than at its end"};
                null(from, open->second.first);   // the path goes on from the rule's start
                return;
            }
            // a rule that comes back to its start needs a state of its own there
            int in = from;
            if (p_.loops(name)) {
                in = state(n.line);
                null(from, in);
            }
            size_t opened = entry_.size();
            entry_[name] = {in, opened};
            build(r->second, in, to, tail);
            entry_.erase(name);
            return;
        }
        case Node::Seq:
            for (size_t i = 0; i < n.kids.size(); i++) {
                bool last = i + 1 == n.kids.size();
                int next = last ? to : state(n.line);
                build(n.kids[i], from, next, last ? tail : kNoTail);
                from = next;
            }
            return;
        case Node::Alt:
            for (size_t i = 0; i < n.kids.size(); i++)
                build(n.kids[i], from, to, tail, n.weights[i]);
            return;
        case Node::Opt:
            build(n.kids[0], from, to, tail);
            null(from, to);
            return;
        case Node::Star:
        case Node::Plus: {
            // states of their own, so the loop does not take in other ways out of `from`
            int in = state(n.line), out = state(n.line);
            null(from, in);
            build(n.kids[0], in, out);
            null(out, in);
            null(out, to);
            if (n.kind == Node::Star)
                null(from, to);
            return;
        }
        }
    }

    int state(int line) {
        if (g_->nstate == kMaxStates)
            throw Fail{line, "grammar too large"};
        return g_->nstate++;
    }

private:
    void arc(int line, const EsrArc &a) {
        if (g_->arcs.size() == kMaxArcs)
            throw Fail{line, "grammar too large"};
        g_->arcs.push_back(a);
    }

    void null(int from, int to) {
        if (from != to)
            arc(line_, {from, to, -1, 1.0});
    }

    // looked up by name: a grammar of some thousand words would else take seconds
    int label(const Node &n) {
        std::string name = n.tagged ? n.text + "{" + std::to_string(n.id) + "}" : n.text;
        auto had = label_index_.emplace(name, (int)g_->labels.size());
        if (!had.second)
            return had.first->second;
        g_->labels.push_back({n.text, n.tagged, n.id, name});
        if (words_.insert(n.text).second)
            g_->words.push_back(n.text);
        return had.first->second;
    }

    const Parser &p_;
    EsrGrammar *g_;
    // the rules being expanded: their start states and the order they were opened in
    std::map<std::string, std::pair<int, size_t>> entry_;
    int depth_ = 0;
    int line_ = 0;   // of the expansion being built, for a graph that grows too large
    std::unordered_map<std::string, int> label_index_;
    std::unordered_set<std::string> words_;
};


// Whether some sentence of the graph holds a word: a word's arc between a
// state reached from the start and one that reaches the end.
bool has_words(const EsrGrammar &g) {
    std::vector<std::vector<int>> out(g.nstate), in(g.nstate);
    for (const EsrArc &a : g.arcs) {
        out[a.from].push_back(a.to);
        in[a.to].push_back(a.from);
    }
    auto reach = [&](int from, bool forward) {
        std::vector<bool> seen(g.nstate);
        std::vector<int> todo{from};
        seen[from] = true;
        while (!todo.empty()) {
            int s = todo.back();
            todo.pop_back();
            for (int next : (forward ? out : in)[s])
                if (!seen[next]) {
                    seen[next] = true;
                    todo.push_back(next);
                }
        }
        return seen;
    };
    std::vector<bool> fwd = reach(g.start, true), bwd = reach(g.final, false);
    for (const EsrArc &a : g.arcs)
        if (a.label >= 0 && fwd[a.from] && bwd[a.to])
            return true;
    return false;
}

// The ids of a reading, as a result holds them: "ids 1 2", "no ids".
std::string ids_of(const EsrGrammar &g, const std::vector<int> &labels) {
    std::string t;
    for (int l : labels)
        if (g.labels[l].tagged)
            t += " " + std::to_string(g.labels[l].id);
    return t.empty() ? "no ids" : "ids" + t;
}

// A sentence of the graph that two of its ways read with other ids (or an id
// and none): which one the decoder takes is chance. Two ways through the graph
// are followed side by side over the same words; empty when there is none, or
// when the graph is too large to look through.
std::string ambiguity(const EsrGrammar &g) {
    constexpr size_t kMaxPairs = 100000;
    // each state's arcs, its words' sorted by word so two states' match in one pass
    std::vector<std::vector<int>> words(g.nstate), nulls(g.nstate);
    for (size_t i = 0; i < g.arcs.size(); i++)
        (g.arcs[i].label < 0 ? nulls : words)[g.arcs[i].from].push_back((int)i);
    auto word = [&](int arc) -> const std::string & { return g.labels[g.arcs[arc].label].word; };
    for (auto &w : words)
        std::sort(w.begin(), w.end(), [&](int a, int b) { return word(a) < word(b); });
    struct Step {
        int parent;
        int la, lb;   // the labels the two ways took on the way here, -1: a pause
    };
    std::vector<Step> steps;
    std::unordered_map<uint64_t, int> seen;   // a pair of states and whether they differed, to its step
    std::vector<uint64_t> todo;
    auto visit = [&](int p, int q, bool differ, int parent, int la, int lb) {
        uint64_t key = ((uint64_t)p * (uint64_t)g.nstate + (uint64_t)q) * 2 + differ;
        if (!seen.emplace(key, (int)steps.size()).second)
            return;
        steps.push_back({parent, la, lb});
        todo.push_back(key);
    };
    visit(g.start, g.start, false, -1, -1, -1);
    for (size_t k = 0; k < todo.size(); k++) {
        if (seen.size() > kMaxPairs)
            return "";
        bool differ = todo[k] & 1;
        int p = (int)(todo[k] / 2 / (uint64_t)g.nstate), q = (int)(todo[k] / 2 % (uint64_t)g.nstate);
        int here = seen.at(todo[k]);
        if (differ && p == g.final && q == g.final) {
            std::vector<int> a, b;
            std::string sentence;
            for (int s = here; s >= 0; s = steps[s].parent)
                if (steps[s].la >= 0) {
                    a.insert(a.begin(), steps[s].la);
                    b.insert(b.begin(), steps[s].lb);
                    sentence = g.labels[steps[s].la].word + (sentence.empty() ? "" : " ") + sentence;
                }
            return "\"" + sentence + "\" has two readings, " + ids_of(g, a) + " and " + ids_of(g, b) +
                   ": a result holds either";
        }
        for (int arc : nulls[p])
            visit(g.arcs[arc].to, q, differ, here, -1, -1);
        for (int arc : nulls[q])
            visit(p, g.arcs[arc].to, differ, here, -1, -1);
        const auto &wp = words[p], &wq = words[q];
        for (size_t i = 0, j = 0; i < wp.size() && j < wq.size();) {
            const std::string &w = word(wp[i]);
            if (w < word(wq[j])) {
                i++;
            } else if (word(wq[j]) < w) {
                j++;
            } else {
                size_t j2 = j;
                for (; i < wp.size() && word(wp[i]) == w; i++)
                    for (j2 = j; j2 < wq.size() && word(wq[j2]) == w; j2++) {
                        const EsrArc &x = g.arcs[wp[i]], &y = g.arcs[wq[j2]];
                        visit(x.to, y.to, differ || x.label != y.label, here, x.label, y.label);
                    }
                j = j2;
            }
        }
    }
    return "";
}

}  // namespace

bool esr_grammar_read(const char *text, size_t size, EsrGrammar *g, std::string *error) {
    *g = EsrGrammar();
    try {
        if (esr_utf16(text, size)) {
            const char *nul = static_cast<const char *>(memchr(text, 0, size));
            throw Fail{nul ? 1 + (int)std::count(text, nul, '\n') : 1, kEsrUtf16};
        }
        Parser p(text, size);
        p.file(g);
        Builder b(p, g);
        g->start = b.state(0);
        g->final = b.state(0);
        Node top(Node::Ref);
        top.text = p.top;
        top.line = p.rule_line[p.top];
        b.build(top, g->start, g->final);
        if (!has_words(*g))
            throw Fail{top.line, "no sentence of <" + p.top + "> holds a word"};
        g->notes = p.notes;
        std::string twice = ambiguity(*g);
        if (!twice.empty())
            g->notes.push_back(twice);
        if (std::none_of(g->labels.begin(), g->labels.end(), [](const EsrLabel &l) { return l.tagged; }))
            g->notes.push_back("no word has an id tag, so a result holds no ids");
        // every rule must resolve, also those the public rule does not use
        for (const auto &r : p.rules) {
            EsrGrammar scratch;
            Builder check(p, &scratch);
            Node ref(Node::Ref);
            ref.text = r.first;
            ref.line = p.rule_line.at(r.first);
            check.build(ref, check.state(0), check.state(0));
        }
        return true;
    } catch (const Fail &f) {
        *error = "line " + std::to_string(f.line) + ": " + f.what;
        *g = EsrGrammar();
        return false;
    }
}

bool esr_grammar_tag(const char *name, std::string *word, unsigned *id) {
    const char *brace = strchr(name, '{');
    if (!brace)
        return false;
    char *end;
    unsigned long v = strtoul(brace + 1, &end, 10);
    if (end == brace + 1 || *end != '}')
        return false;
    word->assign(name, brace);
    *id = (unsigned)v;
    return true;
}
